#include "net/ftp_client.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/curl_session.h"
#include "net/net_error.h"
#include "net/url.h"
#include "platform/exception.h"
#include "platform/platform.h"

namespace quillo::net {

// What Connect() fixed for the transfers of one session: the same server and
// credentials, so libcurl finds and reuses the logged-in connection.
struct FtpClient::Session {
  detail::CurlSession curl{"ftp"};
  std::string server_url;  // "ftp://host:port/"
  std::string user;
  std::string password;
};

namespace {

// Hands the open local file to libcurl piece by piece.
struct UploadSource {
  platform::File* file;
  bool read_failed = false;

  static std::size_t Read(char* buffer, std::size_t size, std::size_t count, void* self) {
    auto* source = static_cast<UploadSource*>(self);
    const std::int64_t got = source->file->Read(buffer, static_cast<std::int64_t>(size * count));
    if (got < 0) {
      source->read_failed = true;
      return CURL_READFUNC_ABORT;
    }
    return static_cast<std::size_t>(got);
  }
};

// The size the server reports in a reply to SIZE ("213 5120"), or -1 when
// the reply is something else (a server without SIZE, or one that refused).
std::int64_t ReportedSize(const detail::Reply& reply) {
  if (reply.code != 213 || reply.text.size() < 5) return -1;
  std::int64_t size = 0;
  for (std::size_t i = 4; i < reply.text.size(); ++i) {
    const char c = reply.text[i];
    if (c < '0' || c > '9' || size > (INT64_MAX - 9) / 10) return -1;
    size = size * 10 + (c - '0');
  }
  return size;
}

// Owns the list of commands libcurl sends after a transfer.
struct CommandList {
  curl_slist* list = nullptr;
  CommandList() = default;
  CommandList(const CommandList&) = delete;
  CommandList& operator=(const CommandList&) = delete;
  ~CommandList() { curl_slist_free_all(list); }
};

}  // namespace

FtpClient::FtpClient() = default;

FtpClient::~FtpClient() {
  Quit();
}

void FtpClient::Connect() {
  Quit();
  auto session = std::make_unique<Session>();
  session->server_url = detail::ServerUrl("ftp", host_, port_);
  session->user = user_;
  session->password = password_;
  CURL* handle = session->curl.Handle();
  session->curl.UseTls(tls_ ? CURLUSESSL_ALL : CURLUSESSL_NONE, ca_file_);
  curl_easy_setopt(handle, CURLOPT_URL, session->server_url.c_str());
  curl_easy_setopt(handle, CURLOPT_USERNAME, session->user.c_str());
  curl_easy_setopt(handle, CURLOPT_PASSWORD, session->password.c_str());
  // Nothing to transfer: libcurl connects, logs in and leaves the connection
  // open in the handle for the uploads that follow.
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  const CURLcode code = session->curl.Run(timeouts_);
  if (code != CURLE_OK) {
    NetError error = session->curl.Failure(code);
    session->curl.Close(std::chrono::seconds(1));
    throw error;
  }
  session_ = std::move(session);
}

bool FtpClient::IsConnected() const {
  return session_ != nullptr && session_->curl.HasLiveConnection();
}

void FtpClient::Put(const std::string& local_path, const std::string& remote_path) {
  if (!IsConnected()) throw NetError("Not connected to an FTP server.", 0);
  // The path goes into a command line of its own after the transfer.
  if (remote_path.find_first_of("\r\n") != std::string::npos)
    throw NetError("The remote path holds a line break: " + remote_path, 0);
  std::unique_ptr<platform::File> file = platform::OpenFile(
      local_path, platform::File::Access::kRead, platform::File::Share::kDenyNone);
  if (file == nullptr) throw quillo::Exception("Cannot open file " + local_path);

  UploadSource source{file.get()};
  const std::string url = session_->server_url + detail::EncodePath(remote_path);
  CURL* handle = session_->curl.Handle();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(handle, CURLOPT_APPEND, 0L);
  curl_easy_setopt(handle, CURLOPT_TRANSFERTEXT, 0L);
  // STOR with the whole path: no change of the working folder, so the path
  // means the same on every upload of the session.
  curl_easy_setopt(handle, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  curl_easy_setopt(handle, CURLOPT_FTP_CREATE_MISSING_DIRS,
                   static_cast<long>(CURLFTP_CREATE_DIR_NONE));
  // The size known up front lets libcurl notice a file that shrank meanwhile.
  const std::int64_t size = file->Size();
  curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, &UploadSource::Read);
  curl_easy_setopt(handle, CURLOPT_READDATA, &source);
  // A "226 Transfer complete." says only that the data connection closed
  // well; the server's own count of what it stored is the confirmation. The
  // "*" lets a server that does not know SIZE answer with an error and the
  // transfer still count.
  CommandList after;
  after.list = curl_slist_append(nullptr, ("*SIZE " + remote_path).c_str());
  if (after.list == nullptr) throw NetError("Out of memory for the FTP commands.", 0);
  curl_easy_setopt(handle, CURLOPT_POSTQUOTE, after.list);
  const CURLcode code = session_->curl.Run(timeouts_);
  curl_easy_setopt(handle, CURLOPT_POSTQUOTE, nullptr);
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(handle, CURLOPT_READDATA, nullptr);
  if (source.read_failed) throw quillo::Exception("Cannot read file " + local_path);
  if (code != CURLE_OK) throw session_->curl.Failure(code);
  CheckStoredSize(remote_path, size);
}

void FtpClient::CheckStoredSize(const std::string& remote_path, std::int64_t size) const {
  const std::vector<detail::Reply>& replies = session_->curl.Replies();
  if (replies.empty()) return;
  const std::int64_t stored = ReportedSize(replies.back());
  if (stored < 0 || stored == size) return;
  throw NetError("The server " + host_ + " stored " + std::to_string(stored) + " bytes of " +
                     remote_path + " instead of " + std::to_string(size) +
                     "; the upload is incomplete.",
                 0, NetFailure::kLocal, NetCause::kIncompleteUpload);
}

void FtpClient::Quit() noexcept {
  if (session_ == nullptr) return;
  // The goodbye is a courtesy; a server that does not answer it promptly is
  // not waited for.
  session_->curl.Close(std::chrono::seconds(2));
  session_.reset();
}

}  // namespace quillo::net

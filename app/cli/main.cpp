// quillo-backup-cli: the backup run of Backup Quillo without a window, for a
// scheduled job on the database server or a run by hand on a terminal.

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app/backup_run.h"
#include "app/cli/console_front_end.h"
#include "app/run_log.h"
#include "platform/console_output.h"
#include "platform/exception.h"
#include "platform/platform.h"
#include "platform/system_locale.h"
#include "platform/utf8_arguments.h"

namespace {

using quillo::app::BackupComponents;
using quillo::app::BackupPaths;
using quillo::app::BackupRun;
using quillo::app::RunInProgress;
using quillo::app::RunSummary;
using quillo::app::SilentAbort;
using quillo::app::TransmissionSettings;

// Every line goes out through the platform's writer, so a Windows console
// shows the accents whatever its code page.
std::ostream& Out() {
  return quillo::platform::StandardOutput();
}
std::ostream& Err() {
  return quillo::platform::StandardError();
}

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
// Another run works in the same backup folder: a scheduler may simply try
// again later, where an error needs a person.
constexpr int kExitBusy = 3;

std::string Usage() {
  // Paths as the user types them here: PASTA\ConfigBackup.ini on Windows.
  const std::string folder = std::string("PASTA") + quillo::platform::kPathDelimiter;
  return "uso: quillo-backup-cli [--base-dir PASTA] [--support --comment TEXTO] [--quiet]\n"
         "     quillo-backup-cli --version\n"
         "\n"
         "Faz o backup da pasta do banco de dados indicada em " +
         folder +
         "ConfigBackup.ini no\n"
         "arquivo do dia, " +
         folder +
         "BACKUP_Quillo_<data>.zip, e o envia ao servidor FTP do\n"
         "próprio cliente indicado ali (seção [Host]) ou, com --support, ao suporte\n"
         "técnico, com um e-mail de aviso.\n"
         "\n"
         "  --base-dir PASTA  a pasta do backup (padrão: " +
         BackupPaths::Installed().baseDir +
         ")\n"
         "  --support         envia o arquivo ao suporte técnico\n"
         "  --comment TEXTO   o comentário para o suporte (obrigatório com --support)\n"
         "  -q, --quiet       mostra só os erros (sem progresso, mensagens nem resumo)\n"
         "  --version         mostra a versão do programa\n"
         "  -h, --help        mostra esta ajuda\n"
         "\n"
         "Depois de um backup vem uma linha de resumo: o arquivo, suas entradas e seu\n"
         "tamanho, o destino do envio e o tempo gasto. Cada execução fica registrada\n"
         "também em " +
         folder +
         "BackupQuillo.log.\n"
         "\n"
         "Código de saída: 0 quando o backup foi feito e enviado, 1 em caso de erro,\n"
         "2 em caso de uso incorreto, 3 quando outro backup está em andamento na mesma\n"
         "pasta.\n";
}

struct Options {
  std::optional<std::string> baseDir;
  bool support = false;
  std::optional<std::string> comment;
  bool help = false;
  bool quiet = false;
  bool version = false;
};

// Returns false (after saying why) when the arguments make no sense.
bool ParseArguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&](std::optional<std::string>& into) {
      if (i + 1 == argc) {
        Err() << "quillo-backup-cli: falta o valor de " << arg << "\n";
        return false;
      }
      into = argv[++i];
      return true;
    };
    if (arg == "-h" || arg == "--help") {
      options.help = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--support") {
      options.support = true;
    } else if (arg == "--base-dir") {
      if (!value(options.baseDir)) return false;
    } else if (arg == "--comment") {
      if (!value(options.comment)) return false;
    } else {
      Err() << "quillo-backup-cli: argumento inesperado: " << arg << "\n";
      return false;
    }
  }
  if (options.comment && !options.support) {
    Err() << "quillo-backup-cli: --comment só vale com --support\n";
    return false;
  }
  if (options.baseDir && options.baseDir->empty()) {
    Err() << "quillo-backup-cli: --base-dir precisa do nome de uma pasta\n";
    return false;
  }
  return true;
}

#ifdef QUILLO_TEST_HOOKS
// Test builds only: QUILLO_RETRY_PAUSE_MS shortens every pause before a
// transfer is tried again, so tests need not wait. A release build reads
// nothing from the environment: no server, port, account or key can be
// swapped under the vendor's credentials.
bool ApplyTestHooks(TransmissionSettings& settings) {
  const char* found = std::getenv("QUILLO_RETRY_PAUSE_MS");
  if (found == nullptr || *found == '\0') return true;
  const std::string_view digits = found;
  int pause = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pause);
  if (error != std::errc() || end != digits.data() + digits.size() || pause < 0) {
    Err() << "quillo-backup-cli: QUILLO_RETRY_PAUSE_MS não é um número de milissegundos: " << found
          << "\n";
    return false;
  }
  for (auto& each : settings.retryPauses) each = std::chrono::milliseconds(pause);
  return true;
}
#endif

// One line that says what the run did, for a person reading a job's mail.
std::string SummaryLine(const RunSummary& summary, const BackupPaths& paths) {
  std::string name = summary.archivePath;
  if (name.rfind(paths.baseDir, 0) == 0) name.erase(0, paths.baseDir.size());
  const std::string destination =
      summary.destination.empty() ? paths.baseDir + " (não enviado)" : summary.destination;
  return "Resumo: " + name + ", " + std::to_string(summary.entries) + " entradas, " +
         std::to_string(summary.bytes) + " bytes, destino " + destination + ", " +
         quillo::app::SecondsText(summary.seconds) + " s";
}

int RunBackup(const Options& options, const TransmissionSettings& transmission) {
  const BackupPaths paths =
      options.baseDir ? BackupPaths::Under(*options.baseDir, quillo::platform::ExecutableFolder())
                      : BackupPaths::Installed();
  // Quiet: the messages go nowhere (a stream without a buffer writes
  // nothing), errors still go to the error stream.
  std::ostream nowhere(nullptr);
  std::ostream& out = options.quiet ? nowhere : Out();
  quillo::app::cli::ConsoleFrontEnd frontEnd(
      options.support, options.comment.value_or(""), out, Err(),
      !options.quiet && quillo::platform::IsTerminal(quillo::platform::StandardStream::kError));
  BackupComponents components;
  BackupRun run(frontEnd, components, paths, transmission);
  try {
    run.Execute();
  } catch (const RunInProgress&) {
    return kExitBusy;  // the run has said why
  } catch (const SilentAbort&) {
    return kExitError;  // the run has said why
  } catch (const std::exception& error) {
    frontEnd.ShowError(error.what());
    return kExitError;
  }
  if (!frontEnd.TerminationRequested()) return kExitError;
  out << SummaryLine(run.Summary(), paths) << std::endl;
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // The archive's name carries the date in the user's own short format.
  std::setlocale(LC_ALL, "");
  // A scheduled job has no locale: it names the archive as the window does.
  quillo::platform::AdoptSystemDateLocale();
  quillo::platform::Utf8Arguments arguments(argc, argv);
  Options options;
  if (!ParseArguments(arguments.Count(), arguments.Values(), options)) {
    Err() << Usage();
    return kExitUsage;
  }
  if (options.help) {
    Out() << Usage() << std::flush;
    return kExitOk;
  }
  if (options.version) {
    Out() << "quillo-backup-cli " QUILLO_VERSION "\n" << std::flush;
    return kExitOk;
  }
  TransmissionSettings transmission = TransmissionSettings::Support();
#ifdef QUILLO_TEST_HOOKS
  if (!ApplyTestHooks(transmission)) return kExitUsage;
#endif
  return RunBackup(options, transmission);
}

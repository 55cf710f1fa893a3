// The Win32 window on its own, driven by window messages as the user's
// input would drive it: layouts, the comment and the button, quitting, the
// error box, the wait notice and the guard against input during a run. The
// runs here need no network: the configuration names no server.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/win32/backup_window.h"
#include "app/win32/wait_window.h"
#include "tests/win32/window_test_support.h"

namespace quillo::test {

namespace {

namespace fs = std::filesystem;
using app::win32::ErrorBoxText;
using app::win32::TBackupForm1;

struct LayoutSeen {
  int windowHeight;
  int panelHeight;
  int buttonTop;
  bool operator==(const LayoutSeen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LayoutSeen& layout) {
  return out << "window " << layout.windowHeight << ", panel " << layout.panelHeight
             << ", button top " << layout.buttonTop;
}

// The figures of the form, written out again here so that a wrong edit to
// the shared description fails a test.
constexpr LayoutSeen kCollapsed{140, 40, 24};
constexpr LayoutSeen kExpanded{215, 110, 85};

LayoutSeen LayoutOf(const TBackupForm1& form) {
  return {HeightOf(form.Handle()), HeightOf(form.Panel1().Handle()),
          TopOf(form.SpeedButton1().Handle())};
}

void Click(const app::win32::Control& control) {
  SendMessageW(control.Handle(), BM_CLICK, 0, 0);
}

std::string ConfigNaming(const fs::path& database) {
  return "[BancoDados]\r\ndiretorio=" + database.string() + "\r\n";
}

// A window whose wait notice fails to appear, to see how the window shows
// an error that leaves the run.
class FailingNoticeForm : public RecordedForm {
 public:
  FailingNoticeForm(app::BackupPaths paths, std::string failure)
      : RecordedForm(std::move(paths), UnreachableTransmission()), failure_(std::move(failure)) {}

  void ShowWaitWindow() override {
    RecordedForm::ShowWaitWindow();
    throw Exception(failure_);
  }

 private:
  std::string failure_;
};

// A window that lets the test act the first time the run hands control
// to the message loop.
class PumpedForm : public RecordedForm {
 public:
  using RecordedForm::RecordedForm;
  std::function<void()> atFirstPump;

  void ProcessMessages() override {
    if (atFirstPump) std::exchange(atFirstPump, nullptr)();
    RecordedForm::ProcessMessages();
  }
};

class window_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TBackupForm1::RegisterClasses(GetModuleHandleW(nullptr)); }
  void TearDown() override { TakeQuitMessage(); }

  TempFolder root_;
};

}  // namespace

TEST_F(window_test, starts_minimised_and_first_restore_gives_idle_collapsed_layout) {
  RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
  form.Record();
  EXPECT_EQ(LayoutOf(form), kCollapsed);

  form.ShowAtStart();
  EXPECT_TRUE(IsIconic(form.Handle()));
  // The taskbar button shows the program's name.
  EXPECT_EQ(TextOf(form.Handle()), "Backup Quillo");
  // Whatever happened to the controls before the user first sees them,
  // restoring shows the idle own-host state.
  Click(form.CheckBox1());
  Type(form.Memo1().Handle(), L"digitado antes");
  EXPECT_TRUE(form.CheckBox1().Checked());

  ShowWindow(form.Handle(), SW_RESTORE);
  EXPECT_FALSE(IsIconic(form.Handle()));
  EXPECT_EQ(LayoutOf(form), kCollapsed);
  EXPECT_FALSE(form.CheckBox1().Checked());
  EXPECT_EQ(TextOf(form.Memo1().Handle()), "");
  EXPECT_TRUE(IsWindowEnabled(form.SpeedButton1().Handle()));
  EXPECT_EQ(TextOf(form.Handle()), "Backup");
  EXPECT_EQ(form.Terminations(), 0);
}

TEST_F(window_test, later_restores_keep_what_the_user_typed) {
  RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
  form.StartAndRestore();
  Click(form.CheckBox1());
  Type(form.Memo1().Handle(), L"meu comentário");

  ShowWindow(form.Handle(), SW_MINIMIZE);
  ShowWindow(form.Handle(), SW_RESTORE);
  EXPECT_TRUE(form.CheckBox1().Checked());
  EXPECT_EQ(TextOf(form.Memo1().Handle()), "meu comentário");
  EXPECT_TRUE(IsWindowEnabled(form.SpeedButton1().Handle()));
}

TEST_F(window_test, form_shows_its_texts_fonts_and_menu) {
  RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
  form.StartAndRestore();
  EXPECT_EQ(TextOf(form.Label1().Handle()), "O Backup será feito em formato ZIP");
  EXPECT_EQ(TextOf(form.CheckBox1().Handle()), "Enviar Backup para Sup. Técnico");
  EXPECT_EQ(TextOf(form.Label2().Handle()), "Comentário");
  EXPECT_EQ(TextOf(form.SpeedButton1().Handle()), "Fazer Backup");
  // That the notice shows whole at the form's width is in
  // test_window_drawing.cpp, with every control's place and size.

  LOGFONTW bold{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form.Label1().Handle(), WM_GETFONT, 0, 0)),
             sizeof(bold), &bold);
  EXPECT_EQ(std::wstring(bold.lfFaceName), L"Tahoma");
  EXPECT_EQ(bold.lfHeight, -11);
  EXPECT_GE(bold.lfWeight, FW_BOLD);

  wchar_t text[64] = {};
  GetMenuStringW(form.MainMenu1(), 0, text, 64, MF_BYPOSITION);
  EXPECT_EQ(std::wstring(text), L"&Arquivo");
  HMENU arquivo1 = GetSubMenu(form.MainMenu1(), 0);
  ASSERT_NE(arquivo1, nullptr);
  EXPECT_EQ(GetMenuItemCount(arquivo1), 1);
  GetMenuStringW(arquivo1, 0, text, 64, MF_BYPOSITION);
  // The caption, then the shortcut key as menus show it.
  EXPECT_EQ(std::wstring(text), L"&Sair\tEsc");
  EXPECT_EQ(GetMenuItemID(arquivo1, 0), static_cast<UINT>(app::win32::kSair1Id));
}

TEST_F(window_test, ticking_expands_clears_and_focuses_comment_and_disables_button) {
  RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
  form.StartAndRestore();
  // Text typed into the hidden comment before ticking is cleared by ticking.
  Type(form.Memo1().Handle(), L"x");

  Click(form.CheckBox1());
  EXPECT_TRUE(form.CheckBox1().Checked());
  EXPECT_EQ(LayoutOf(form), kExpanded);
  EXPECT_EQ(TextOf(form.Memo1().Handle()), "");
  EXPECT_FALSE(IsWindowEnabled(form.SpeedButton1().Handle()));
  EXPECT_EQ(GetFocus(), form.Memo1().Handle());
}

// Any text enables the button, also spaces and line breaks alone; erasing
// it all disables it again.
class comment_rule_test : public window_test,
                          public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(comment_rule_test, typing_enables_button_and_erasing_disables_it) {
  RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
  form.StartAndRestore();
  Click(form.CheckBox1());
  const std::wstring typed = GetParam();

  Type(form.Memo1().Handle(), typed);
  EXPECT_TRUE(IsWindowEnabled(form.SpeedButton1().Handle()));
  // A line break is two characters in an edit box.
  const size_t keys = typed == L"\r" ? 2 : typed.size();
  for (size_t i = 0; i < keys; ++i) SendMessageW(form.Memo1().Handle(), WM_CHAR, VK_BACK, 1);
  EXPECT_EQ(TextOf(form.Memo1().Handle()), "");
  EXPECT_FALSE(IsWindowEnabled(form.SpeedButton1().Handle()));
}

INSTANTIATE_TEST_SUITE_P(comments, comment_rule_test,
                         ::testing::Values(L"a", L" ", L"\r", L"ção", L"two words"));

TEST_F(window_test, unticking_collapses_clears_and_enables_whatever_the_comment_held) {
  for (const wchar_t* comment : {L"", L"texto", L"  "}) {
    RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
    form.StartAndRestore();
    Click(form.CheckBox1());
    Type(form.Memo1().Handle(), comment);

    Click(form.CheckBox1());
    EXPECT_FALSE(form.CheckBox1().Checked());
    EXPECT_EQ(LayoutOf(form), kCollapsed);
    EXPECT_EQ(TextOf(form.Memo1().Handle()), "");
    EXPECT_TRUE(IsWindowEnabled(form.SpeedButton1().Handle()));
  }
}

TEST_F(window_test, hidden_comment_is_reachable_by_tab_in_collapsed_layout) {
  RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
  form.StartAndRestore();
  SetForegroundWindow(form.Handle());
  SetFocus(form.CheckBox1().Handle());
  ASSERT_EQ(GetFocus(), form.CheckBox1().Handle());

  PressKey(form, form.CheckBox1().Handle(), VK_TAB);
  EXPECT_EQ(GetFocus(), form.Memo1().Handle());
  // Tab moves on; it never lands in the comment as a character.
  EXPECT_EQ(TextOf(form.Memo1().Handle()), "");
  Type(form.Memo1().Handle(), L"x");
  SendMessageW(form.Memo1().Handle(), WM_CHAR, VK_BACK, 1);
  EXPECT_FALSE(form.CheckBox1().Checked());
  EXPECT_FALSE(IsWindowEnabled(form.SpeedButton1().Handle()));

  Click(form.CheckBox1());
  Click(form.CheckBox1());
  EXPECT_TRUE(IsWindowEnabled(form.SpeedButton1().Handle()));
}

TEST_F(window_test, escape_sair_and_close_end_the_program_and_write_nothing) {
  struct Way {
    const char* name;
    void (*end)(RecordedForm&);
  };
  const Way ways[] = {
      {"Esc in the comment",
       [](RecordedForm& form) { PressKey(form, form.Memo1().Handle(), VK_ESCAPE); }},
      {"Esc on the window", [](RecordedForm& form) { PressKey(form, form.Handle(), VK_ESCAPE); }},
      {"menu item Sair",
       [](RecordedForm& form) {
         SendMessageW(form.Handle(), WM_COMMAND, MAKEWPARAM(app::win32::kSair1Id, 0), 0);
       }},
      {"close button", [](RecordedForm& form) { SendMessageW(form.Handle(), WM_CLOSE, 0, 0); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
    form.Record();
    form.StartAndRestore();
    way.end(form);
    EXPECT_EQ(form.Terminations(), 1);
    EXPECT_TRUE(TakeQuitMessage());
    EXPECT_FALSE(fs::exists(BaseDirUnder(root_.Path())));
  }
}

TEST_F(window_test, window_offers_close_but_no_minimise_or_maximise_button) {
  RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
  const LONG_PTR style = GetWindowLongPtrW(form.Handle(), GWL_STYLE);
  const LONG_PTR exStyle = GetWindowLongPtrW(form.Handle(), GWL_EXSTYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_THICKFRAME);  // the user may resize it
  EXPECT_FALSE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(exStyle & WS_EX_APPWINDOW);  // still on the taskbar
  // The speed button is no tab stop.
  EXPECT_FALSE(GetWindowLongPtrW(form.SpeedButton1().Handle(), GWL_STYLE) & WS_TABSTOP);
}

TEST(error_box_text_test, gets_full_stop_only_after_later_characters) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"Disco cheio", "Disco cheio."},
      {"Disco cheio.", "Disco cheio."},
      {"Backup incompleto!", "Backup incompleto!"},
      {"termina com espaço ", "termina com espaço "},
      {"código 42", "código 42."},
      {"aberto (", "aberto ("},  // "(" sorts before "."
      {"arquivo ausente: Clientes.ADT", "arquivo ausente: Clientes.ADT."},
      {"sem acento à", "sem acento à."},
  };
  for (const auto& one : cases) EXPECT_EQ(ErrorBoxText(one.message), one.shown) << one.message;
}

TEST_F(window_test, error_leaving_the_run_shows_error_box_and_leaves_no_notice) {
  for (const auto& [failure, shown] :
       {std::pair{"Disco cheio", "Disco cheio."}, std::pair{"Disco cheio.", "Disco cheio."}}) {
    SCOPED_TRACE(failure);
    WriteConfig(BaseDirUnder(root_.Path()), ConfigNaming(MakeDatabase(root_.Path())));
    FailingNoticeForm form(PathsUnder(root_.Path()), failure);
    form.StartAndRestore();
    {
      // The real message box, found on screen and answered with OK.
      MessageBoxAnswerer answerer;
      Click(form.SpeedButton1());
      const auto answered = answerer.Answered();
      ASSERT_EQ(answered.size(), 1u);
      EXPECT_EQ(answered[0].title, "Backup Quillo");
      EXPECT_EQ(answered[0].text, shown);
      EXPECT_TRUE(answered[0].hasOkOnly);
    }
    EXPECT_FALSE(form.Running());
    EXPECT_EQ(WaitWindowCount(), 0);
    EXPECT_TRUE(IsWindowVisible(form.Handle()));
    EXPECT_EQ(form.Terminations(), 0);
  }
}

TEST_F(window_test, run_refused_by_its_checks_shows_only_its_own_dialog) {
  // No configuration: the run stops at its first check with its own
  // dialog; the silent abort after it shows nothing more.
  RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
  form.Record();
  form.StartAndRestore();
  Click(form.SpeedButton1());
  ASSERT_EQ(form.Events().size(), 1u);
  EXPECT_EQ(form.Events()[0].title, "Error");
  EXPECT_EQ(form.Events()[0].icon, static_cast<UINT>(MB_ICONERROR));
  // The refusal names the file to edit.
  EXPECT_EQ(form.Events()[0].text.rfind(
                "Não existe nenhum diretório do banco de dados configurado! Escreva a pasta", 0),
            0u)
      << form.Events()[0].text;
  EXPECT_NE(form.Events()[0].text.find("ConfigBackup.ini."), std::string::npos);
  EXPECT_EQ(WaitWindowCount(), 0);
  EXPECT_FALSE(form.Running());
}

TEST_F(window_test, input_during_a_run_is_ignored_and_the_run_finishes_first) {
  WriteConfig(BaseDirUnder(root_.Path()), ConfigNaming(MakeDatabase(root_.Path())));
  PumpedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
  form.Record();
  form.StartAndRestore();

  bool pumped = false;
  form.atFirstPump = [&] {
    pumped = true;
    EXPECT_TRUE(form.Running());
    EXPECT_EQ(WaitWindowCount(), 1);
    Click(form.SpeedButton1());
    Click(form.CheckBox1());
    Type(form.Memo1().Handle(), L"mudado");
    PressKey(form, form.Handle(), VK_ESCAPE);
    SendMessageW(form.Handle(), WM_COMMAND, MAKEWPARAM(app::win32::kSair1Id, 0), 0);
    SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
    // Input posted to the queue, as the keyboard and mouse post it.
    PostMessageW(form.Memo1().Handle(), WM_CHAR, L'z', 1);
    PostMessageW(form.SpeedButton1().Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageW(form.SpeedButton1().Handle(), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  };
  Click(form.SpeedButton1());

  EXPECT_TRUE(pumped);
  // One run, in own-host mode as it started, ended by its own success.
  EXPECT_EQ(form.Events().size(), 2u) << Described(form.Events());
  if (form.Events().size() == 2) {
    EXPECT_EQ(form.Events()[0].title, "Information");
    EXPECT_EQ(form.Events()[0].icon, static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_EQ(form.Events()[0].text, "Backup realizado com sucesso!");
    EXPECT_EQ(form.Events()[1].kind, "terminate");
  }
  // None of the input reached the window while the run went on.
  EXPECT_EQ(form.Terminations(), form.Events().size() == 2 ? 1 : 0);
  EXPECT_FALSE(form.CheckBox1().Checked());
  EXPECT_EQ(TextOf(form.Memo1().Handle()), "");
  EXPECT_EQ(ArchivesIn(BaseDirUnder(root_.Path())).size(), 1u);
  EXPECT_FALSE(form.Running());
  EXPECT_EQ(WaitWindowCount(), 0);
  TakeQuitMessage();
  // The window takes input again.
  Click(form.CheckBox1());
  EXPECT_TRUE(form.CheckBox1().Checked());
}

TEST_F(window_test, wait_window_is_centred_on_top_and_sky_blue_with_red_notice) {
  RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
  form.StartAndRestore();
  form.ShowWaitWindow();
  ASSERT_NE(form.WaitWindow(), nullptr);
  HWND wait = form.WaitWindow()->Handle();
  EXPECT_TRUE(IsWindowVisible(wait));
  EXPECT_EQ(TextOf(wait), "Mensagem em Espera");
  EXPECT_EQ(TextOf(form.WaitWindow()->Label1()), "Aguarde, realizando o processamento...");
  LOGFONTW notice{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form.WaitWindow()->Label1(), WM_GETFONT, 0, 0)),
             sizeof(notice), &notice);
  EXPECT_EQ(std::wstring(notice.lfFaceName), L"Tahoma");
  EXPECT_EQ(notice.lfHeight, -19);
  EXPECT_GE(notice.lfWeight, FW_BOLD);
  // The notice shows whole, on one line inside the window.
  RECT label;
  GetWindowRect(form.WaitWindow()->Label1(), &label);
  MapWindowPoints(HWND_DESKTOP, wait, reinterpret_cast<POINT*>(&label), 2);
  EXPECT_GE(label.left, 0);
  EXPECT_LE(label.right, 392);

  const LONG_PTR style = GetWindowLongPtrW(wait, GWL_STYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & WS_CAPTION);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_TRUE(GetWindowLongPtrW(wait, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // Showing it leaves the keyboard with the main window.
  EXPECT_NE(GetForegroundWindow(), wait);

  RECT client;
  GetClientRect(wait, &client);
  EXPECT_EQ(client.right, 392);
  EXPECT_EQ(client.bottom, 48);
  RECT bounds;
  GetWindowRect(wait, &bounds);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(wait, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& screen = monitor.rcMonitor;
  EXPECT_LE(std::abs((bounds.left + bounds.right) - (screen.left + screen.right)), 1);
  EXPECT_LE(std::abs((bounds.top + bounds.bottom) - (screen.top + screen.bottom)), 1);

  // Its background and the notice's colours, as the window paints them.
  HDC screenDc = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screenDc);
  HBITMAP bitmap = CreateCompatibleBitmap(screenDc, 392, 48);
  HGDIOBJ old = SelectObject(memory, bitmap);
  SendMessageW(wait, WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0);
  EXPECT_EQ(GetPixel(memory, 2, 2), RGB(166, 202, 240));
  SendMessageW(wait, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(memory),
               reinterpret_cast<LPARAM>(form.WaitWindow()->Label1()));
  EXPECT_EQ(GetTextColor(memory), RGB(255, 0, 0));
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screenDc);

  form.RemoveWaitWindow();
  EXPECT_EQ(form.WaitWindow(), nullptr);
  EXPECT_EQ(WaitWindowCount(), 0);
}

TEST_F(window_test, wait_window_destroyed_by_close_request_is_not_destroyed_again) {
  RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
  form.ShowWaitWindow();
  ASSERT_NE(form.WaitWindow(), nullptr);
  SendMessageW(form.WaitWindow()->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(form.WaitWindow(), nullptr);
  EXPECT_EQ(WaitWindowCount(), 0);
  form.RemoveWaitWindow();  // must not touch the window that is gone
  form.ShowWaitWindow();    // and a new one still comes
  EXPECT_EQ(WaitWindowCount(), 1);
  form.RemoveWaitWindow();
  EXPECT_EQ(WaitWindowCount(), 0);
}

TEST_F(window_test, panel_is_grey_and_the_notice_red) {
  RecordedForm form(PathsUnder(root_.Path()), UnreachableTransmission());
  form.StartAndRestore();
  HDC screenDc = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screenDc);
  HBITMAP bitmap = CreateCompatibleBitmap(screenDc, 200, 110);
  HGDIOBJ old = SelectObject(memory, bitmap);
  SendMessageW(form.Panel1().Handle(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(memory), 0);
  EXPECT_EQ(GetPixel(memory, 20, 20), RGB(160, 160, 164));
  SendMessageW(form.Handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(memory),
               reinterpret_cast<LPARAM>(form.Label1().Handle()));
  EXPECT_EQ(GetTextColor(memory), RGB(255, 0, 0));
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screenDc);
}

}  // namespace quillo::test

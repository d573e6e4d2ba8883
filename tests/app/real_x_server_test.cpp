// The window under a real X server (Xvfb), driven through the server's own input path (the XTEST
// extension), as a person with a keyboard and a mouse drives it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <QApplication>
#include <QPoint>
#include <QTest>
#include <QTextCursor>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/form1.h"
#include "app/form1_testing.h"
#include "app/overview_window.h"
#include "catalogue/catalogue.h"
#include "gtest/gtest.h"
#include "tests/app/window_test_support.h"
#include "tests/support/command.h"
#include "tests/support/scratch.h"

namespace quarrymint::app {
namespace {

// The Xvfb program, from PATH; empty when it is not installed.
std::string FindXvfb() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = (folder.empty() ? "." : folder) + "/Xvfb";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// An Xvfb server on a display it picks itself among the free ones, stopped (and waited for) when
// the object goes, however the test ends; a test process that dies takes it along.
class XvfbServer {
 public:
  explicit XvfbServer(const std::string& program) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The end Xvfb writes its display number to, once it accepts clients.
      const int fd = ::dup(ready[1]);
      const std::string fd_text = std::to_string(fd);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(program.c_str(), "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1024x768x24",
              "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && number.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd = {ready[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[16];
      const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
      if (got <= 0) break;
      number.append(buffer, static_cast<size_t>(got));
    }
    ::close(ready[0]);
    if (number.find('\n') != std::string::npos)
      display_ = ":" + number.substr(0, number.find('\n'));
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  ~XvfbServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // ":N", or empty when the server did not come up.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Keys and pointer through the server's XTEST extension: the events reach the window as a real
// keyboard's and mouse's do, by way of the server's focus, pointer position and timestamps.
class XTestInput {
 public:
  explicit XTestInput(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) return;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    root_ = xcb_setup_roots_iterator(setup).data->root;
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection_, &Extension());
    if (xtest == nullptr || xtest->present == 0) return;
    // Which key gives which unshifted symbol.
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
    if (mapping == nullptr) return;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    for (int k = 0; k < count; ++k) {
      const xcb_keysym_t symbol = symbols[k * mapping->keysyms_per_keycode];
      if (symbol != 0 && !keys_.contains(symbol)) {
        keys_[symbol] = static_cast<uint8_t>(setup->min_keycode + k);
      }
    }
    std::free(mapping);
    usable_ = true;
  }
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;
  ~XTestInput() { xcb_disconnect(connection_); }

  bool usable() const { return usable_; }

  // Types `text` of lower-case letters and blanks; false for a character without a key.
  bool Type(const std::string& text, const std::function<void()>& between) {
    for (const char c : text) {
      const auto key = keys_.find(static_cast<xcb_keysym_t>(static_cast<unsigned char>(c)));
      if (key == keys_.end()) return false;
      Fake(XCB_KEY_PRESS, key->second);
      Fake(XCB_KEY_RELEASE, key->second);
      between();
    }
    return true;
  }
  // Presses and releases the key of the unshifted symbol `symbol`; false without one.
  bool Press(xcb_keysym_t symbol) {
    const auto key = keys_.find(symbol);
    if (key == keys_.end()) return false;
    Fake(XCB_KEY_PRESS, key->second);
    Fake(XCB_KEY_RELEASE, key->second);
    return true;
  }
  void MoveTo(const QPoint& point) {
    Fake(XCB_MOTION_NOTIFY, 0, static_cast<int16_t>(point.x()), static_cast<int16_t>(point.y()));
  }
  void Click() {
    Fake(XCB_BUTTON_PRESS, 1);
    Fake(XCB_BUTTON_RELEASE, 1);
  }

 private:
  static xcb_extension_t& Extension() {
    static xcb_extension_t xtest = {"XTEST", 0};
    return xtest;
  }

  // XTEST's FakeInput request (minor opcode 2): 36 bytes.
  void Fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
    struct Request {
      uint8_t major_opcode;
      uint8_t minor_opcode;
      uint16_t length;
      uint8_t type;
      uint8_t detail;
      uint8_t pad0[2];
      uint32_t time;
      xcb_window_t root;
      uint8_t pad1[8];
      int16_t root_x;
      int16_t root_y;
      uint8_t pad2[7];
      uint8_t device_id;
    } request = {};
    static_assert(sizeof(Request) == 36);
    request.type = type;
    request.detail = detail;
    request.root = type == XCB_MOTION_NOTIFY ? root_ : XCB_NONE;
    request.root_x = x;
    request.root_y = y;
    xcb_protocol_request_t protocol = {2, &Extension(), 2, 1};
    iovec parts[4] = {};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    parts[3].iov_base = nullptr;
    parts[3].iov_len = 0;
    xcb_send_request(connection_, 0, parts + 2, &protocol);
    xcb_flush(connection_);
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = XCB_NONE;
  std::map<xcb_keysym_t, uint8_t> keys_;
  bool usable_ = false;
};

// Lets the window handle what the server sent until `done` holds or two seconds have passed.
bool ProcessUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 400 && !done(); ++i) QTest::qWait(5);
  return done();
}

// This process's QApplication on `server`'s display, with a fresh work folder that holds the key's
// folder; made once the server is up and gone before it stops.
struct XApplication {
  explicit XApplication(const XvfbServer& server)
      : display("DISPLAY", server.display()),
        platform("QT_QPA_PLATFORM", "xcb"),
        config("XDG_CONFIG_HOME", work.File("config")),
        application(argc, argv) {}

  const quarrymint::testing::ScopedEnv display;
  const quarrymint::testing::ScopedEnv platform;
  const quarrymint::testing::TempDir work;
  const quarrymint::testing::ScopedEnv config;
  int argc = 1;
  char name[19] = "real_x_server_test";
  char* argv[2] = {name, nullptr};
  QApplication application;
};

TEST(RealXServerTest, TypingIntoTheMemoThenDoubleClickingAWordKeepsTheText) {
  const std::string program = FindXvfb();
  if (program.empty()) GTEST_SKIP() << "Xvfb is not installed";
  const XvfbServer server(program);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  XApplication x(server);
  const quarrymint::testing::TempDir& work = x.work;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");

  TForm1 form(work.File("sqlchecks.dbf"));
  Form1Testing::SetWait(form, [] {});
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

  XTestInput input(server.display());
  ASSERT_TRUE(input.usable()) << "the server has no XTEST extension or keyboard map";
  // A click into the memo gives it the keyboard, as a person does.
  QWidget* viewport = form.Memo1->viewport();
  input.MoveTo(viewport->mapToGlobal(viewport->rect().center()));
  input.Click();
  ASSERT_TRUE(ProcessUntil([&] { return form.Memo1->hasFocus(); }));
  const std::string typed = "select half typed";
  ASSERT_TRUE(input.Type(typed, [] { QTest::qWait(2); }));
  ASSERT_TRUE(ProcessUntil([&] { return form.Memo1->toPlainText().toStdString() == typed; }))
      << form.Memo1->toPlainText().toStdString();

  QTextCursor in_half = form.Memo1->textCursor();
  in_half.setPosition(9);
  const QPoint half = viewport->mapToGlobal(form.Memo1->cursorRect(in_half).center());
  testing::BoxWatcher watcher;
  input.MoveTo(half);
  input.Click();
  input.Click();
  ASSERT_TRUE(ProcessUntil([&] { return !watcher.messages().empty(); }))
      << "no About box after the double-click";
  EXPECT_EQ(
      watcher.messages(),
      std::vector<std::string>{
          "Use at own risk.\nQuarrymint is the property of its authors; all rights reserved.\nF2 "
          "opens the overview of tasks, runs and notifications."});
  EXPECT_EQ(form.Memo1->toPlainText().toStdString(), typed);
  EXPECT_EQ(form.Memo1->textCursor().selectedText().toStdString(), "half");
}

// F2 pressed on the real keyboard path opens the overview, whose tasks table says what
// `quarrymint list` says; its picture is kept (docs/overview.png comes from QM_OVERVIEW_PICTURE).
TEST(RealXServerTest, F2OpensTheOverviewWhoseTasksTableMatchesList) {
  const std::string program = FindXvfb();
  if (program.empty()) GTEST_SKIP() << "Xvfb is not installed";
  const XvfbServer server(program);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  XApplication x(server);
  const quarrymint::testing::TempDir& work = x.work;

  const std::string path = work.File("sqlchecks.dbf");
  TForm1 form(path);
  Form1Testing::SetWait(form, [] {});
  const struct {
    const char *name, *from, *to, *tns;
  } tasks[] = {{"Tablespaces", "0", "23", "ORCL"},
               {"Blocking locks", "6", "20", "postgresql://db.example.com/sales"},
               {"Night only", "22", "5", "ORCL"}};
  for (const auto& t : tasks) {
    form.catalogue().loadSQL({"select 1", t.name, "1", t.from, t.to, "scott", "tiger", t.tns});
  }
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

  XTestInput input(server.display());
  ASSERT_TRUE(input.usable()) << "the server has no XTEST extension or keyboard map";
  constexpr xcb_keysym_t kF2 = 0xffbf;
  ASSERT_TRUE(input.Press(kF2));
  ASSERT_TRUE(ProcessUntil([&] {
    return form.overview() != nullptr && form.overview()->isVisible();
  })) << "no overview after F2";
  OverviewWindow& overview = *form.overview();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&overview));

  const std::vector<std::string> listed = quarrymint::testing::Lines(
      quarrymint::testing::RunCommand(std::string(QM_APP_BINARY) + " list --catalogue " +
                                      quarrymint::testing::ShellQuote(path))
          .output);
  const QAbstractItemModel& model = *overview.tasks_view->model();
  ASSERT_EQ(static_cast<size_t>(model.rowCount()), listed.size());
  for (int row = 0; row < model.rowCount(); ++row) {
    const std::string& line = listed[static_cast<size_t>(row)];
    const auto cell = [&](int column) {
      return model.data(model.index(row, column)).toString().toStdString();
    };
    EXPECT_EQ(cell(TasksModel::kId), line.substr(0, line.find('\t')));
    EXPECT_NE(line.find("\t" + cell(TasksModel::kName) + "\t"), std::string::npos) << line;
    EXPECT_NE(line.find("\twindow " + cell(TasksModel::kWindow) + "\t"), std::string::npos) << line;
    EXPECT_EQ(cell(TasksModel::kDue), line.substr(line.rfind('\t') + 1)) << line;
  }

  const char* kept = std::getenv("QM_OVERVIEW_PICTURE");
  const std::string picture = kept != nullptr ? kept : work.File("overview.png");
  QTest::qWait(200);
  ASSERT_TRUE(overview.grab().save(QString::fromStdString(picture), "PNG"));
  EXPECT_GT(std::filesystem::file_size(picture), 1000u);
}

}  // namespace
}  // namespace quarrymint::app

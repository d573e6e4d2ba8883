#ifndef QUARRYMINT_TESTS_APP_APP_TEST_FIXTURE_H_
#define QUARRYMINT_TESTS_APP_APP_TEST_FIXTURE_H_

// What the window and command-line tests of tests/app share: the names they use from the support
// libraries, and one fixture that gives each test a work folder to run in, a folder for result
// files, the client double's database and the window over the work folder's catalogue.

#include <QTest>
#include <clocale>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/form1.h"
#include "app/form1_testing.h"
#include "base/clock.h"
#include "catalogue/engine_clock.h"
#include "gtest/gtest.h"
#include "tests/app/command_test_support.h"
#include "tests/app/window_test_support.h"
#include "tests/delivery/servers.h"
#include "tests/runner/test_support.h"
#include "tests/support/command.h"
#include "tests/support/other_user.h"
#include "tests/support/raw_db.h"
#include "tests/support/scratch.h"

namespace quarrymint::app {

namespace fs = std::filesystem;
using delivery::testing::Certificate;
using delivery::testing::ReadJson;
using delivery::testing::ReadMail;
using delivery::testing::Received;
using delivery::testing::ScriptServer;
using delivery::testing::SmtpOptions;
using quarrymint::app::testing::NoonZone;
using quarrymint::app::testing::Outcome;
using quarrymint::testing::AsOtherUser;
using quarrymint::testing::kOtherUser;
using quarrymint::testing::Lines;
using quarrymint::testing::RawDb;
using quarrymint::testing::ReadWholeFile;
using quarrymint::testing::ScopedEnv;
using quarrymint::testing::ShellQuote;
using quarrymint::testing::TempDir;
using runner::testing::DoubleDatabase;
using runner::testing::ReadWithXlrd;

// A test of the program: before it, the C locale, the work folder as the working directory (where
// the window and the commands find "sqlchecks.dbf"), the double's database filled with `stock_`
// and, when `engine_clock_` is set, that clock as SQLite's 'now'; after it, the window closed,
// the machine's clock back and the former working directory. A fixture sets `stock_` and
// `engine_clock_` in its constructor; one that needs more before each test overrides SetUp and
// calls this one first.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    previous_dir_ = fs::current_path();
    fs::current_path(work_.path());
    if (!stock_.empty()) db_.Exec(stock_);
    if (engine_clock_ != nullptr) catalogue::UseClockForEngine(*engine_clock_);
  }
  void TearDown() override {
    form_.reset();
    if (engine_clock_ != nullptr) catalogue::UseMachineClockForEngine();
    fs::current_path(previous_dir_);
  }

  // Makes the window over "sqlchecks.dbf" in the work folder, with results going to `results_`,
  // `clock_` stamping them and `on_wait` in place of each one-second pause, and shows it.
  TForm1& OpenForm(
      std::function<void()> on_wait = [] {}, int busy_timeout_ms = catalogue::kBusyTimeoutMs) {
    form_ = std::make_unique<TForm1>("sqlchecks.dbf", busy_timeout_ms);
    Form1Testing::SetWait(*form_, std::move(on_wait));
    Form1Testing::SetResultFolder(*form_, std::make_unique<testing::Folder>(results_.path()));
    Form1Testing::SetRunClock(*form_, clock_);
    form_->show();
    return *form_;
  }

  TempDir work_;
  TempDir results_;
  TempDir scratch_;
  DoubleDatabase db_;
  base::ManualClock clock_{quarrymint::testing::TestMoment()};
  // The statements that fill the double's database; none when empty.
  std::string stock_;
  // SQLite's 'now' during the test, when set; the machine's otherwise.
  const base::Clock* engine_clock_ = nullptr;
  fs::path previous_dir_;
  std::unique_ptr<TForm1> form_;
};

}  // namespace quarrymint::app

#endif  // QUARRYMINT_TESTS_APP_APP_TEST_FIXTURE_H_

#include "app/form1.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/form1_layout.h"
#include "app/form1_testing.h"
#include "base/clock.h"
#include "catalogue/catalogue.h"
#include "catalogue/engine_clock.h"
#include "catalogue/key_file_protection.h"
#include "gtest/gtest.h"
#include "tests/app/app_test_fixture.h"
#include "tests/app/window_test_support.h"
#include "tests/support/scratch.h"

QT_BEGIN_NAMESPACE
// Readable failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace quarrymint::app {
namespace {

// 14 December 2026, 10:00 local time in the tests' zone (UTC+2).
base::TimePoint LocalMorning() {
  return std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + std::chrono::hours(8);
}

using testing::BoxWatcher;

class Form1Test : public AppTest {
 protected:
  Form1Test() : dir_(work_.path()) {
    clock_.Set(LocalMorning());
    engine_clock_ = &clock_;
  }

  TForm1& Open(int busy_timeout_ms = catalogue::kBusyTimeoutMs) {
    form_ = std::make_unique<TForm1>("sqlchecks.dbf", busy_timeout_ms);
    Form1Testing::SetWait(*form_, [this] { captions_during_wait_.push_back(Captions()); });
    form_->show();
    return *form_;
  }

  QString Captions() const { return form_->Button2->text() + "|" + form_->DeleteAllBtn->text(); }

  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  // Types a task into the window, as an operator would, and loads it.
  void LoadTask(const char* name, const char* sql, const char* from = "8", const char* to = "18",
                const char* eta = "1") {
    TForm1& f = *form_;
    f.Memo1->setPlainText(QString::fromUtf8(sql));
    f.Edit1->setText(QString::fromUtf8(name));
    f.Edit2->setText(eta);
    f.Edit5->setText(from);
    f.Edit3->setText(to);
    f.Edit6->setText("scott");
    f.Edit7->setText("tiger");
    f.Edit8->setText("orcl");
    Click(f.Button2);
  }

  std::vector<QString> Fields() const {
    const TForm1& f = *form_;
    return {f.Edit4->text(),  f.Edit1->text(),       f.Edit2->text(), f.Edit5->text(),
            f.Edit3->text(),  f.Edit6->text(),       f.Edit7->text(), f.Edit8->text(),
            f.Edit10->text(), f.Memo1->toPlainText()};
  }

  const fs::path dir_;
  std::vector<QString> captions_during_wait_;
};

TEST_F(Form1Test, ControlsStandWhereTheDesignPutsThem) {
  TForm1& f = Open();
  EXPECT_EQ(f.windowTitle(), "Quarrymint v.1.00");
  EXPECT_EQ(f.size(), QSize(639, 646));
  EXPECT_EQ(f.minimumSize(), f.maximumSize());
  // Every row of the window's one table of positions stands where it says, inside the window,
  // names a control of its own, and no two sized controls overlap.
  const QRect window_area(0, 0, kFormWidth, kFormHeight);
  std::set<QWidget*> placed;
  for (const ControlPlace& p : kControlPlaces) {
    auto* widget = f.findChild<QWidget*>(QString::fromLatin1(p.name));
    ASSERT_NE(widget, nullptr) << p.name;
    EXPECT_TRUE(placed.insert(widget).second) << p.name;
    EXPECT_EQ(widget->pos(), QPoint(p.left, p.top)) << p.name;
    if (p.width > 0) {
      EXPECT_EQ(widget->size(), QSize(p.width, p.height)) << p.name;
    }
    EXPECT_TRUE(window_area.contains(widget->geometry())) << p.name;
    for (const ControlPlace& other : kControlPlaces) {
      if (&other == &p || p.width == 0 || other.width == 0) continue;
      EXPECT_FALSE(QRect(p.left, p.top, p.width, p.height)
                       .intersects(QRect(other.left, other.top, other.width, other.height)))
          << p.name << " and " << other.name;
    }
  }
  // Every control of the window has its row.
  for (QWidget* child : f.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    EXPECT_TRUE(placed.contains(child)) << child->objectName().toStdString();
  }
  EXPECT_EQ(f.size(), QSize(kFormWidth, kFormHeight));
  struct Text {
    QWidget* widget;
    QString text;
  };
  const Text texts[] = {
      {f.Memo1, ""},
      {f.Edit6, ""},
      {f.Edit7, ""},
      {f.Edit8, ""},
      {f.DeleteAllBtn, "DeleteAll"},
      {f.Button6, "Next SQL"},
      {f.Button7, "Show Runs"},
      {f.Button3, "<"},
      {f.Button4, ">"},
      {f.Button8, "Reload SQL"},
      {f.Button2, "&Load SQL"},
      {f.Button1, "Run &SQL"},
      {f.Button5, "Batch &Run"},
      {f.CheckBox1, "Unattended"},
      {f.Edit4, ""},
      {f.Edit10, ""},
      {f.Edit5, ""},
      {f.Edit12, "1"},
      {f.ReRunEdt, "12"},
      {f.Edit2, ""},
      {f.Edit3, ""},
      {f.Edit11, "5"},
      {f.Edit1, ""},
  };
  for (const auto& p : texts) {
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(p.widget)) text = b->text();
    if (auto* e = qobject_cast<QLineEdit*>(p.widget)) text = e->text();
    if (auto* m = qobject_cast<QPlainTextEdit*>(p.widget)) text = m->toPlainText();
    EXPECT_EQ(text, p.text) << p.widget->objectName().toStdString();
  }
  struct Caption {
    QLabel* label;
    const char* text;
  };
  const Caption labels[] = {
      {f.Label6, "DB User:"},
      {f.Label7, "DB Password:"},
      {f.Label8, "TNS Entry:"},
      {f.Label4, "Task ID:"},
      {f.Label10, "Enabled:"},
      {f.Label5, "From Hour [HH24]:"},
      {f.Label13, "ReRun Interval [min]:"},
      {f.Label11, "Avoid ReRun [h]:"},
      {f.Label2, "ETA to Run [h]:"},
      {f.Label3, "To Hour [HH24]:"},
      {f.Label12, "Suggested Int [min]:"},
      {f.Label1, "SQL Name:"},
  };
  for (const auto& l : labels) {
    EXPECT_EQ(l.label->text(), l.text);
    // Nothing clipped: the label is as wide as its text needs.
    EXPECT_GE(l.label->width(), l.label->fontMetrics().horizontalAdvance(l.label->text()))
        << l.text;
  }
  EXPECT_EQ(f.Edit7->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(f.CheckBox1->isChecked());
  EXPECT_EQ(f.font().family(), "Calibri");
  EXPECT_EQ(f.font().pixelSize(), 15);
  EXPECT_EQ(f.Memo1->font().pixelSize(), 16);
  EXPECT_EQ(f.Timer1->interval(), 60000);
  EXPECT_FALSE(f.Timer1->isActive());
  // Tab order follows the design: Run SQL (0), the memo (1), DB User (2) ... Reload SQL (22).
  const QWidget* expected_order[] = {
      f.Button1,      f.Memo1,   f.Edit6,   f.Edit7,     f.Edit8,  f.Edit2,   f.Edit5,  f.Edit3,
      f.Edit1,        f.Button2, f.Button3, f.Button4,   f.Edit4,  f.Button5, f.Edit10, f.ReRunEdt,
      f.DeleteAllBtn, f.Button6, f.Button7, f.CheckBox1, f.Edit11, f.Edit12,  f.Button8};
  for (size_t i = 0; i + 1 < std::size(expected_order); ++i) {
    // The next widget that Tab can reach; inner parts of a control (a memo's scroll bars) are not.
    const QWidget* next = expected_order[i]->nextInFocusChain();
    while (!(next->focusPolicy() & Qt::TabFocus) || next->parentWidget() != &f) {
      next = next->nextInFocusChain();
    }
    EXPECT_EQ(next, expected_order[i + 1]) << i;
  }
}

TEST_F(Form1Test, FreshStartCreatesTheCatalogueWithAnEmptyTable) {
  Open();
  form_.reset();
  ASSERT_TRUE(fs::exists(dir_ / "sqlchecks.dbf"));
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "sqlchecks.dbf").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "select count(*) from SQLTASKS", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(Form1Test, ExistingFileIsNotOpenedUntilTheFirstCommandAndThenReportsSqlitesMessage) {
  const std::string junk(4096, 'x');
  { std::ofstream(dir_ / "sqlchecks.dbf", std::ios::binary) << junk; }
  TForm1* form = nullptr;
  {
    BoxWatcher at_start;
    form = &Open();
    QTest::qWait(20);
    EXPECT_TRUE(at_start.messages().empty());
  }
  TForm1& f = *form;
  EXPECT_EQ(ReadWholeFile(dir_ / "sqlchecks.dbf"), junk);

  BoxWatcher watcher;
  Click(f.Button4);
  ASSERT_EQ(watcher.messages().size(), 1u);
  EXPECT_NE(watcher.messages()[0].find("file is not a database"), std::string::npos)
      << watcher.messages()[0];
  EXPECT_EQ(ReadWholeFile(dir_ / "sqlchecks.dbf"), junk);
}

TEST_F(Form1Test, LockedCatalogueReportsSqlitesMessageAndKeepsTheFile) {
  TForm1& f = Open(/*busy_timeout_ms=*/20);
  LoadTask("Check A", "select 1 from dual");
  // Another program holds the write lock.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "sqlchecks.dbf").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string before = ReadWholeFile(dir_ / "sqlchecks.dbf");

  BoxWatcher watcher;
  LoadTask("Check B", "select 2 from dual");
  ASSERT_EQ(watcher.messages().size(), 1u);
  EXPECT_NE(watcher.messages()[0].find("database is locked"), std::string::npos)
      << watcher.messages()[0];
  EXPECT_EQ(f.Button2->text(), "Loading");  // the command ended with its error
  EXPECT_EQ(f.Edit1->text(), "Check B");    // the fields keep what was entered
  sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(ReadWholeFile(dir_ / "sqlchecks.dbf"), before);
}

TEST_F(Form1Test, LoadBrowseReloadShowRunsAndDeleteAll) {
  TForm1& f = Open();
  LoadTask("  Check A ", "select ';' from dual ;\n");
  EXPECT_EQ(captions_during_wait_,
            (std::vector<QString>{"&Load SQL|DeleteAll", "Loading|DeleteAll"}));
  EXPECT_EQ(f.Button2->text(), "Load SQL");
  EXPECT_EQ(Fields(), std::vector<QString>(10));
  LoadTask("", "select 2 from dual", "20", "4");

  // The mask left by browsing keeps a shown task from being loaded twice.
  Click(f.Button4);
  EXPECT_EQ(Fields(), (std::vector<QString>{"1", "Check A", "1", "8", "18", "*****", "*****",
                                            "ORCL", "Yes", "select ';' from dual"}));
  Click(f.Button2);
  Click(f.Button4);
  EXPECT_EQ(Fields(), (std::vector<QString>{"2", "SQL name missing", "1", "20", "4", "*****",
                                            "*****", "ORCL", "Yes", "select 2 from dual"}));
  Click(f.Button4);  // past the last task: the id moves on, every other field empty
  EXPECT_EQ(Fields(), (std::vector<QString>{"3", "", "", "", "", "", "", "", "", ""}));
  Click(f.Button3);
  EXPECT_EQ(f.Edit1->text(), "SQL name missing");

  // Below the first task the id stops at 0.
  f.Edit4->setText("1");
  Click(f.Button3);
  EXPECT_EQ(Fields(), (std::vector<QString>{"0", "", "", "", "", "", "", "", "", ""}));
  Click(f.Button3);
  EXPECT_EQ(f.Edit4->text(), "0");

  // Reload SQL stores the SQL text and the TNS entry as Load SQL does (closing semicolons
  // dropped, the TNS entry in upper case), and changes nothing else.
  f.Edit4->setText(" 1 ");
  f.Memo1->setPlainText("  select ';' from dual; ;\n ");
  f.Edit8->setText(" orcl2 ");
  Click(f.Button8);
  EXPECT_EQ(Fields(), (std::vector<QString>{"1", "", "", "", "", "", "", "", "", ""}));
  EXPECT_EQ(f.catalogue().GetSQL(1), "select ';' from dual");
  Click(f.Button3);
  Click(f.Button4);
  EXPECT_EQ(Fields(), (std::vector<QString>{"1", "Check A", "1", "8", "18", "*****", "*****",
                                            "ORCL2", "Yes", "select ';' from dual"}));

  // Show Runs lists the tasks with their last runs.
  catalogue::KeyFileProtection protection;
  base::ManualClock run_clock(std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} +
                              std::chrono::hours(15) + std::chrono::minutes(45) +
                              std::chrono::seconds(12));
  catalogue::Catalogue(fs::absolute("sqlchecks.dbf").string(), protection, run_clock)
      .UpdateSQLRun(2);
  Click(f.Button7);
  EXPECT_EQ(f.Memo1->toPlainText(), "Check A : not run\nSQL name missing : 14-Dec-2026-174512");
  EXPECT_EQ(f.Edit4->text(), "");

  // DeleteAll asks first, No being the default; No changes nothing.
  captions_during_wait_.clear();
  {
    BoxWatcher no(QMessageBox::No);
    Click(f.DeleteAllBtn);
    EXPECT_EQ(no.messages(), std::vector<std::string>{"Delete all 2 tasks?"});
    EXPECT_EQ(no.defaults(), std::vector<QMessageBox::StandardButton>{QMessageBox::No});
  }
  EXPECT_EQ(captions_during_wait_, std::vector<QString>{});
  EXPECT_EQ(f.DeleteAllBtn->text(), "DeleteAll");
  EXPECT_EQ(f.catalogue().TaskCount(), 2);
  EXPECT_EQ(f.Memo1->toPlainText(), "Check A : not run\nSQL name missing : 14-Dec-2026-174512");
  {
    BoxWatcher yes(QMessageBox::Yes);
    Click(f.DeleteAllBtn);
    EXPECT_EQ(yes.messages(), std::vector<std::string>{"Delete all 2 tasks?"});
  }
  EXPECT_EQ(captions_during_wait_, (std::vector<QString>{"Load SQL|Busy"}));
  EXPECT_EQ(f.DeleteAllBtn->text(), "DeleteAll");
  Click(f.Button7);
  EXPECT_EQ(f.Memo1->toPlainText(), "");
  LoadTask("Again", "select 3 from dual");
  Click(f.Button4);
  EXPECT_EQ(f.Edit4->text(), "1");
  EXPECT_EQ(f.Edit1->text(), "Again");
}

TEST_F(Form1Test, NextSqlShowsTheDueTaskOrSaysNoneIsDue) {
  TForm1& f = Open();
  LoadTask("Evening", "select 1 from dual", "18", "23");
  LoadTask("Office", "select 2 from dual", "8", "18");
  Click(f.Button6);
  EXPECT_EQ(f.Memo1->toPlainText(), "SQL 2 - Office\nLast Run: 0");
  EXPECT_EQ(f.Edit4->text(), "2");

  clock_.Advance(std::chrono::hours(12));  // 22:00: the evening task's ETA no longer fits
  Click(f.Button6);
  EXPECT_EQ(f.Memo1->toPlainText(), "No SQLs to be run. Check Avoid rerun time. ");
  EXPECT_EQ(f.Edit4->text(), "");
}

TEST_F(Form1Test, ErrorsReachTheMessageBoxAndTheProgramGoesOn) {
  TForm1& f = Open();
  LoadTask("Check A", "select 1 from dual");
  f.Edit4->setText("abc");
  f.Edit1->setText("left over");
  BoxWatcher watcher;
  Click(f.Button4);
  ASSERT_EQ(watcher.messages().size(), 1u);
  EXPECT_EQ(watcher.messages()[0], "\"abc\" is an invalid integer");
  EXPECT_EQ(f.Edit4->text(), "abc");
  EXPECT_EQ(f.Edit1->text(), "");

  f.Edit4->setText("");
  Click(f.Button4);
  EXPECT_EQ(f.Edit1->text(), "Check A");
}

TEST_F(Form1Test, LoadSqlKeepsADatabaseUriAsTypedAndRefusesOneWithAPassword) {
  TForm1& f = Open();
  const auto type_task = [&](const char* database) {
    f.Memo1->setPlainText("select 1");
    f.Edit1->setText("Sales");
    f.Edit2->setText("1");
    f.Edit5->setText("8");
    f.Edit3->setText("18");
    f.Edit6->setText("qm");
    f.Edit7->setText("tiger");
    f.Edit8->setText(database);
    Click(f.Button2);
  };
  BoxWatcher watcher;
  type_task("postgresql://qm:Hidden1@db.example/Sales");
  ASSERT_EQ(watcher.messages().size(), 1u);
  EXPECT_EQ(watcher.messages()[0].rfind("The database URI carries a password", 0), 0u)
      << watcher.messages()[0];
  EXPECT_EQ(watcher.messages()[0].find("Hidden1"), std::string::npos);
  EXPECT_EQ(f.catalogue().GetSQL(1), "");

  type_task(" postgresql://db.example/Sales ");
  EXPECT_EQ(watcher.messages().size(), 1u);
  Click(f.Button4);
  EXPECT_EQ(f.Edit8->text(), "postgresql://db.example/Sales");
}

TEST_F(Form1Test, LoadSqlAndReloadSqlRefuseASchemeOrParameterNoEngineTakes) {
  TForm1& f = Open();
  BoxWatcher watcher;
  const auto type_task = [&](const char* database) {
    f.Memo1->setPlainText("select 1");
    f.Edit1->setText("Sales");
    f.Edit2->setText("1");
    f.Edit5->setText("8");
    f.Edit3->setText("18");
    f.Edit6->setText("qm");
    f.Edit7->setText("tiger");
    f.Edit8->setText(database);
    Click(f.Button2);
  };
  type_task("sqlserver://db.example/Sales");
  type_task("mysql://db.example/Shop?sslmode=require");
  ASSERT_EQ(watcher.messages().size(), 2u);
  EXPECT_EQ(watcher.messages()[0].rfind(
                "The database name begins with \"sqlserver://\", a scheme that no engine", 0),
            0u)
      << watcher.messages()[0];
  EXPECT_EQ(watcher.messages()[1],
            "The URI parameter \"sslmode\" is not one the MariaDB client takes");
  EXPECT_EQ(f.catalogue().GetSQL(1), "");

  type_task("postgres://db.example/Sales");
  ASSERT_EQ(watcher.messages().size(), 2u);
  Click(f.Button4);
  EXPECT_EQ(f.Edit8->text(), "postgres://db.example/Sales");
  f.Edit8->setText("mongodb://db.example/Sales");
  Click(f.Button8);
  ASSERT_EQ(watcher.messages().size(), 3u);
  Click(f.Button3);
  Click(f.Button4);
  EXPECT_EQ(f.Edit8->text(), "postgres://db.example/Sales");
}

TEST_F(Form1Test, DoubleClickOnTheMemoShowsAboutInABoxAndTheTextStays) {
  TForm1& f = Open();
  f.Memo1->setPlainText("select half typed");
  QTextCursor at_half = f.Memo1->textCursor();
  at_half.setPosition(9);
  const QPoint half = f.Memo1->cursorRect(at_half).center();
  BoxWatcher watcher;
  QTest::mouseDClick(f.Memo1->viewport(), Qt::LeftButton, Qt::NoModifier, half);
  for (int i = 0; i < 200 && watcher.messages().empty(); ++i) QTest::qWait(5);
  EXPECT_EQ(
      watcher.messages(),
      std::vector<std::string>{
          "Use at own risk.\nQuarrymint is the property of its authors; all rights reserved.\nF2 "
          "opens the overview of tasks, runs and notifications."});
  EXPECT_EQ(f.Memo1->toPlainText(), "select half typed");
  // The double-click selected its word, as it does in any text field.
  EXPECT_EQ(f.Memo1->textCursor().selectedText(), "half");
}

TEST_F(Form1Test, RunSqlWithoutAStoredTaskSaysWhyAndRunsNothing) {
  TForm1& f = Open();
  LoadTask("Check A", "select 1 from dual");
  const std::vector<std::string> why = {"Nothing run: show a stored task first with < or >"};
  const struct {
    const char* what;
    const char* id;
    const char* user;
  } cases[] = {
      {"a new task typed, not loaded", "", "scott"},
      {"no DB User", "1", ""},
      {"task 0", "0", "scott"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.Memo1->setPlainText("select 2 from dual");
    f.Edit4->setText(c.id);
    f.Edit6->setText(c.user);
    BoxWatcher watcher;
    Click(f.Button1);
    // The hint is a box: the SQL text being typed stays as it is, for the next Load SQL.
    EXPECT_EQ(watcher.messages(), why);
    EXPECT_EQ(f.Memo1->toPlainText(), "select 2 from dual");
    EXPECT_EQ(f.Button1->text(), "Run SQL");
  }
  // Next SQL shows the due task without its login: only < and > show one that can run.
  Click(f.Button6);
  BoxWatcher watcher;
  Click(f.Button1);
  EXPECT_EQ(watcher.messages(), why);
  EXPECT_EQ(f.Memo1->toPlainText(), "SQL 1 - Check A\nLast Run: 0");
  EXPECT_EQ(f.catalogue().GetLastRun(1), "0");
}

TEST_F(Form1Test, LoadSqlSaysWhenTheStoredTaskCanNeverBeDue) {
  TForm1& f = Open();
  LoadTask("Fine", "select 1 from dual");
  EXPECT_EQ(f.Memo1->toPlainText(), "");
  LoadTask("Across midnight", "select 1 from dual", "22", "6");
  EXPECT_EQ(f.Memo1->toPlainText(), "");
  LoadTask("No hours", "select 2 from dual", "", "");
  EXPECT_EQ(f.Memo1->toPlainText(),
            "Task 3 can never be due: hours are not whole numbers from 0 to 23");
  LoadTask("Too long", "select 3 from dual", "8", "18", "12");
  EXPECT_EQ(f.Memo1->toPlainText(),
            "Task 4 can never be due: its ETA does not fit before the window closes");
  LoadTask("No hour at all", "select 4 from dual", "5", "5");
  EXPECT_EQ(f.Memo1->toPlainText(), "Task 5 can never be due: outside its window");
  // The task is stored all the same, and the fields are ready for the next one.
  EXPECT_EQ(f.catalogue().TaskCount(), 5);
  EXPECT_EQ(f.Edit1->text(), "");
}

TEST(StartWithoutDisplayTest, SaysSoInOneLineAndFails) {
  const fs::path out = fs::temp_directory_path() / ("qm_nodisplay_" + std::to_string(::getpid()));
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                              std::string(QM_APP_BINARY) + "' 2>'" + out.string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadWholeFile(out),
            "quarrymint: no display is reachable (DISPLAY is not set); start it from a desktop "
            "session\n");
  fs::remove(out);
}

}  // namespace
}  // namespace quarrymint::app

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("TZ", "QMT-2", 1);
  tzset();
  const auto config =
      std::filesystem::temp_directory_path() / ("qm_app_config_" + std::to_string(::getpid()));
  std::filesystem::create_directories(config);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::filesystem::remove_all(config);
  return result;
}

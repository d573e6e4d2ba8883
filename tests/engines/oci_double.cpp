// A stand-in for the Oracle client library, for the tests: the same entry points with the same
// signatures, answering from an SQLite file named by the environment variable QM_OCI_DOUBLE_DB.
//
// The file holds, besides the tables that queries read:
//   oci_tns(name)                        the TNS entries that resolve (compared upper-case);
//   oci_users(tns, username, password)   the logins each accepts (user names upper-case).
// Columns are described from their declared SQLite types:
//   INTEGER -> NUMBER(38,0); REAL -> NUMBER; NUMBER_TEXT -> NUMBER, its values kept as exact
//   decimal text (SQLite would turn a long one into a double; "~" and "-~" are the infinities);
//   TEXT / VARCHAR(n) -> VARCHAR2(n); CHAR(n) -> CHAR(n); NVARCHAR(n) / NCHAR(n) -> NVARCHAR2 /
//   NCHAR; DATE (ISO text, "-4712-01-01" before the common era) -> DATE; BLOB(n) -> RAW(n);
//   CLOB -> CLOB; NCLOB -> NCLOB; LONG -> LONG; LONGBLOB -> BLOB; LONG_RAW -> LONG RAW;
//   BINARY_FLOAT, BINARY_DOUBLE, BOOLEAN (0 or 1), ROWID, UROWID, TIMESTAMP -> those types;
//   SQLT(n) -> a column whose describe gives the type code n: a number for 2, 3, 4, 6, 7, 21, 22,
//   68 and 246, a text for 9, a date (ISO text) for 156 and 184, a formatted text (the value as
//   stored) for 11, 187-190 and 232, an object (which no define of this double serves) for codes
//   it does not know.
// A select item without a declared type takes the kind of its first value.
//
// Besides the database file, the environment steers it:
//   QM_OCI_DOUBLE_ENV_INFO   when set, OCIEnvNlsCreate answers "success with information";
//   QM_OCI_DOUBLE_LOADS      a file to which every load of this library appends a line.
//
// A query may call qm_sleep(ms), which waits that long in the execute or fetch that reads its row
// unless OCIBreak is called meanwhile from another thread: the call then fails with ORA-01013.
// OCIBreak from a thread other than the environment's own is refused in an environment not created
// with OCI_THREADED. QmOciDoubleEvents() tells what happened, in order, as "break", "ORA-01013",
// "reset" and "refused break" separated by commas.
//
// Not a product component: it keeps everything in plain structures and validates every handle
// against the set of live ones, as the client does.

#include <sqlite3.h>

#include <type_traits>

// The layer's declarations, to check below that every entry point here has the type the layer
// calls it with.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engines/oracle/detail/oci_api.h"

// Return codes of the entry points. OCI_NO_DATA can come with rows already placed in the buffers,
// so a caller has to read ATTR_ROWS_FETCHED as well as the status.
constexpr sword OCI_SUCCESS = 0;
constexpr sword OCI_SUCCESS_WITH_INFO = 1;
constexpr sword OCI_NO_DATA = 100;
constexpr sword OCI_ERROR = -1;
constexpr sword OCI_INVALID_HANDLE = -2;

constexpr ub4 OCI_DESCRIBE_ONLY = 0x10;
constexpr ub4 OCI_CRED_RDBMS = 1;
constexpr ub2 OCI_FETCH_NEXT = 0x02;

constexpr ub4 OCI_HTYPE_ENV = 1;
constexpr ub4 OCI_HTYPE_ERROR = 2;
constexpr ub4 OCI_HTYPE_SVCCTX = 3;
constexpr ub4 OCI_HTYPE_STMT = 4;
constexpr ub4 OCI_HTYPE_DEFINE = 6;
constexpr ub4 OCI_HTYPE_SERVER = 8;
constexpr ub4 OCI_HTYPE_SESSION = 9;
constexpr ub4 OCI_DTYPE_PARAM = 53;

// Attribute numbers are scoped by handle type: 6 is both ATTR_SCALE and ATTR_SERVER, and 7 is both
// ATTR_SESSION and ATTR_IS_NULL. OCIAttrSet and OCIAttrGet therefore branch on the handle type
// before they look at the attribute.
constexpr ub4 ATTR_DATA_SIZE = 1, ATTR_DATA_TYPE = 2, ATTR_NAME = 4, ATTR_PRECISION = 5,
              ATTR_SCALE = 6, ATTR_SERVER = 6, ATTR_SESSION = 7, ATTR_IS_NULL = 7,
              ATTR_ROW_COUNT = 9, ATTR_PREFETCH_ROWS = 11, ATTR_PREFETCH_MEMORY = 13,
              ATTR_PARAM_COUNT = 18, ATTR_USERNAME = 22, ATTR_PASSWORD = 23, ATTR_STMT_TYPE = 24,
              ATTR_CHARSET_ID = 31, ATTR_CHARSET_FORM = 32, ATTR_ROWS_FETCHED = 197,
              ATTR_CHAR_USED = 285, ATTR_CHAR_SIZE = 286;

constexpr ub2 SQLT_CHR = 1, SQLT_NUM = 2, SQLT_INT = 3, SQLT_FLT = 4, SQLT_STR = 5, SQLT_VNU = 6,
              SQLT_PDN = 7, SQLT_LNG = 8, SQLT_RID = 11, SQLT_DAT = 12, SQLT_BFLOAT = 21,
              SQLT_BDOUBLE = 22, SQLT_BIN = 23, SQLT_LBI = 24, SQLT_UIN = 68, SQLT_AFC = 96,
              SQLT_IBFLOAT = 100, SQLT_IBDOUBLE = 101, SQLT_RDD = 104, SQLT_CLOB = 112,
              SQLT_BLOB = 113, SQLT_TIMESTAMP = 187, SQLT_TIMESTAMP_TZ = 188,
              SQLT_INTERVAL_YM = 189, SQLT_INTERVAL_DS = 190, SQLT_UROWID = 208,
              SQLT_TIMESTAMP_LTZ = 232, SQLT_BOL = 252, SQLT_VCS = 9, SQLT_ODT = 156,
              SQLT_DATE = 184, OCI_TYPECODE_SMALLINT = 246;

constexpr ub1 SQLCS_IMPLICIT = 1, SQLCS_NCHAR = 2;

struct OCISnapshot;

// Find compares this value in a handle's header, and Destroy zeroes it before the memory is
// released.
constexpr uint32_t kMagic = 0x0C1D0B1E;

// Every handle and descriptor starts with this header.
struct OCIEnv;
// The virtual destructor lets Destroy delete through a Handle pointer and run the derived cleanup,
// such as closing a database. It also makes the type polymorphic, which the dynamic_cast in Find
// and FreeHandle needs.
struct Handle {
  uint32_t magic = kMagic;
  ub4 type = 0;
  // Null for an environment itself. For other handles it is the environment they were made under,
  // by which FreeHandle finds what to free along with it.
  OCIEnv* env = nullptr;
  virtual ~Handle() = default;
};

// Pointers of the handles made and not yet destroyed. Membership is tested by address alone, so a
// stale pointer can be refused without reading the memory behind it. Being a function-local
// static, the set is built on first use.
std::set<Handle*>& Live() {
  static std::set<Handle*> live;
  return live;
}

template <typename T>
T* Make(OCIEnv* env) {
  // The new handle belongs to the live set from here on: the returned pointer stays valid until
  // Destroy takes it, either directly or through FreeHandle.
  T* handle = new T();
  handle->type = T::kType;
  handle->env = env;
  Live().insert(handle);
  return handle;
}

// The handle behind `pointer` when it is live and of type `type`; nullptr otherwise.
template <typename T>
T* Find(const void* pointer, ub4 type = T::kType) {
  // The entry points receive untyped pointers that were stored from derived types. Casting them
  // straight to Handle works because Handle is the single, first base of each handle type. Giving
  // one of them another base in front would break this.
  auto* handle = static_cast<Handle*>(const_cast<void*>(pointer));
  // The order of these tests matters: the magic and the type are read only after the set has
  // confirmed that the address belongs to a live handle.
  if (pointer == nullptr || Live().count(handle) == 0 || handle->magic != kMagic ||
      handle->type != type) {
    return nullptr;
  }
  // `type` may come from the caller and disagree with T, as in OCIParamGet and OCIDescriptorFree.
  // The cast turns such a mismatch into nullptr.
  return dynamic_cast<T*>(handle);
}

// Removes this one handle and nothing that hangs from it. Use FreeHandle where defines,
// descriptors or the children of an environment must go too.
void Destroy(Handle* handle) {
  Live().erase(handle);
  handle->magic = 0;
  delete handle;
}

struct OCIEnv : Handle {
  static constexpr ub4 kType = OCI_HTYPE_ENV;
  // The mode given at creation. OCIBreak tests its lowest bit to decide whether another thread may
  // break a call.
  ub4 mode = 0;
  // The initializer runs inside OCIEnvNlsCreate, so this is the thread that called it. OCIBreak
  // compares its own thread with it.
  std::thread::id creator = std::this_thread::get_id();
  ub2 charset = 873;
  // The environment carries its own diagnostic because its creation can fail or warn before an
  // error handle exists. OCIErrorGet reads it when asked with OCI_HTYPE_ENV.
  int code = 0;
  std::string text;
};

// Holds the latest failure written by Fail. A successful call does not clear it, and reading it
// through OCIErrorGet does not either, so it means something only right after a status that
// reports a problem.
struct OCIError : Handle {
  static constexpr ub4 kType = OCI_HTYPE_ERROR;
  int code = 0;
  std::string text;
};

struct OCIServer : Handle {
  static constexpr ub4 kType = OCI_HTYPE_SERVER;
  sqlite3* db = nullptr;
  std::string tns;
  // An execute or fetch is under way; a break asked for it.
  std::atomic<bool> busy{false};
  // Both flags are atomic because OCIBreak may run in another thread than the call it interrupts.
  // `broken` is polled by qm_sleep, taken back with exchange when the cancel is reported, and also
  // cleared by OCIReset and at the start of an execute.
  std::atomic<bool> broken{false};
  // sqlite3_close_v2 accepts a connection whose statements are not finalized yet and puts off the
  // real close until they are. A server can thus be destroyed before a statement that still has an
  // open cursor, which happens when an environment frees its children in address order.
  ~OCIServer() override {
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

struct OCISession : Handle {
  static constexpr ub4 kType = OCI_HTYPE_SESSION;
  std::string user;
  std::string password;
  // Set by OCISessionBegin and cleared by OCISessionEnd. Execute and ping refuse to work while it
  // is false.
  bool begun = false;
  OCIServer* server = nullptr;
};

struct OCISvcCtx : Handle {
  static constexpr ub4 kType = OCI_HTYPE_SVCCTX;
  // Borrowed pointers when the caller assembled the context through OCIAttrSet. With `owns_login`
  // set, OCILogoff destroys both the session and the server.
  OCIServer* server = nullptr;
  OCISession* session = nullptr;
  // Made by OCILogon2, freed by OCILogoff.
  bool owns_login = false;
};

// kObject: a type that needs an object define; a define for a plain buffer is refused.
enum class Kind { kNumber, kText, kDate, kRaw, kClob, kBlob, kBoolean, kObject };

// Describe fills the first six members by position in braces, so their order is part of its code.
// The members after them fall back to their defaults in such an assignment and must be set
// afterwards.
struct ColumnInfo {
  std::string name;
  Kind kind = Kind::kText;
  ub2 data_type = 1;
  ub2 data_size = 0;
  // Describe gives INTEGER precision 38 and scale 0. A NUMBER without declared limits gets
  // precision 0 and scale -127.
  sb2 precision = 0;
  sb1 scale = 0;
  bool exact_text = false;  // NUMBER_TEXT: the value is decimal text.
  ub1 charset_form = 0;     // SQLCS_IMPLICIT or SQLCS_NCHAR for character columns, else 0.
};

// The character columns: the only ones that answer OCI_ATTR_CHAR_SIZE.
bool IsCharacter(const ColumnInfo& c) {
  // National columns share these type codes with the ordinary ones, NCLOB being SQLT_CLOB for
  // example, so they are covered here too. `charset_form` tells the two apart.
  return c.data_type == SQLT_CHR || c.data_type == SQLT_VCS || c.data_type == SQLT_AFC ||
         c.data_type == SQLT_LNG || c.data_type == SQLT_CLOB;
}

// One SQLite value copied out of its row. `type` says which member counts: `integer` for
// SQLITE_INTEGER, `real` for SQLITE_FLOAT, `bytes` for text and blob, and none for SQLITE_NULL.
struct Value {
  int type = SQLITE_NULL;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;
};

struct OCIParam : Handle {
  static constexpr ub4 kType = OCI_DTYPE_PARAM;
  // A copy, so the descriptor does not point into the statement's column list, which an execute
  // clears and refills.
  ColumnInfo column;
  std::string name;  // Stays put while the descriptor lives.
};

// The caller's buffers for one select item. The pointers are borrowed and must stay valid through
// the fetches that write to them. Each is the start of an array with one element per fetched row,
// and the optional ones may be null.
struct OCIDefine : Handle {
  static constexpr ub4 kType = OCI_HTYPE_DEFINE;
  void* value = nullptr;
  // Both the capacity of one element and the distance between the elements of neighbouring rows.
  sb8 value_sz = 0;
  ub2 dty = 0;
  // After a fetch: 0 for a whole value, -1 for NULL, and for a cut value its full length, or -2
  // when that length does not fit in an sb2.
  sb2* indicators = nullptr;
  ub2* lengths = nullptr;    // OCIDefineByPos
  ub4* lengths32 = nullptr;  // OCIDefineByPos2
  ub2* codes = nullptr;
  ub1 charset_form = SQLCS_IMPLICIT;
};

struct OCIStmt : Handle {
  static constexpr ub4 kType = OCI_HTYPE_STMT;
  std::string sql;
  OCISvcCtx* svc = nullptr;
  ub2 stmt_type = 0;
  // Set by the first successful execute. Describing, defining and fetching before that fail with
  // ORA-24338.
  bool executed = false;
  std::vector<ColumnInfo> columns;
  // The executed query, stepped as its rows are fetched, as a server hands out a result set
  // without the client holding it whole; the first row is read by the execute, which describes
  // the columns by it, and waits in `first_row`.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> cursor{nullptr, sqlite3_finalize};
  std::optional<std::vector<Value>> first_row;
  // Adds up over the fetches since the last execute, while `rows_fetched` covers the latest fetch
  // alone. Fetching 5 rows with room for 3 gives 3 and 3, then 5 and 2.
  ub4 row_count = 0;
  ub4 rows_fetched = 0;
  // Keyed by the 1-based select position. The map is not cleared by an execute, so a statement run
  // again fills the same buffers.
  std::map<ub4, OCIDefine*> defines;
  std::vector<OCIParam*> params;
};

// Destroys the defines and descriptors made from a statement. It has to run before the statement
// is destroyed, because the lists that name them go with it.
void FreeStatementChildren(OCIStmt* stmt) {
  for (auto& [position, define] : stmt->defines) Destroy(define);
  stmt->defines.clear();
  for (OCIParam* param : stmt->params) {
    // The caller may already have released a descriptor with OCIDescriptorFree, which leaves its
    // pointer in this list.
    if (Live().count(param) != 0) Destroy(param);
  }
  stmt->params.clear();
}

void FreeHandle(Handle* handle) {
  if (auto* stmt = dynamic_cast<OCIStmt*>(handle)) FreeStatementChildren(stmt);
  if (auto* env = dynamic_cast<OCIEnv*>(handle)) {
    // Freeing the environment frees everything made under it.
    std::vector<Handle*> children;
    // The children are collected first because Destroy erases from the very set this loop walks.
    for (Handle* other : Live()) {
      if (other != env && other->env == env) children.push_back(other);
    }
    for (Handle* child : children) {
      // This pass releases what statements hold, the next one destroys what is left. Defines and
      // descriptors belong to the environment too and so are in `children` as well. The liveness
      // test in both passes skips those already gone through their statement.
      if (Live().count(child) != 0) {
        if (auto* stmt = dynamic_cast<OCIStmt*>(child)) FreeStatementChildren(stmt);
      }
    }
    for (Handle* child : children) {
      if (Live().count(child) != 0) Destroy(child);
    }
  }
  Destroy(handle);
}

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which bytes above 127 are where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Guards the event text, which a breaking thread and the interrupted thread may both append to.
std::mutex& EventsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& Events() {
  static std::string events;
  return events;
}
void Note(const char* event) {
  const std::lock_guard<std::mutex> lock(EventsMutex());
  if (!Events().empty()) Events() += ",";
  Events() += event;
}

// qm_sleep(ms): waits, in steps of 5 ms, until the time is over or a break stops it.
void SleepFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
  // The server was registered as the function's user data by OCIServerAttach, so a sleep watches
  // the break flag of its own connection.
  auto* server = static_cast<OCIServer*>(sqlite3_user_data(context));
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(sqlite3_value_int64(arguments[0]));
  while (std::chrono::steady_clock::now() < until) {
    // The flag is only read here. The error makes sqlite3_step fail, and the execute or fetch that
    // called it then takes the flag back and reports ORA-01013. The message text "break" is not
    // passed on to the caller.
    if (server->broken.load()) {
      sqlite3_result_error(context, "break", -1);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The function's value in SQL is 0. A zero or negative time gets here without waiting.
  sqlite3_result_int(context, 0);
}

// Marks `server` busy for a call's life.
class Busy {
 public:
  // Paired with the destructor so that an early return also ends the busy state. OCIBreak raises
  // the break flag only while this state holds.
  explicit Busy(OCIServer* server) : server_(server) { server_->busy = true; }
  ~Busy() { server_->busy = false; }

 private:
  OCIServer* server_;
};

// Writes the failure to the error handle and returns OCI_ERROR, so callers can report and leave in
// one statement. Code 942 becomes "ORA-00942: " followed by the text and a line feed. Callers that
// answer with another status, as the end of a fetch does, ignore the result.
sword Fail(OCIError* error, int code, const std::string& text) {
  if (error != nullptr) {
    // Five digits need 12 bytes with the terminating zero: "ORA-", the digits, the colon, the
    // space and the zero.
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "ORA-%05d: ", code);
    error->code = code;
    error->text = prefix + text + "\n";
  }
  return OCI_ERROR;
}

// Decimal numbers as sign, significant digits and exponent: value = 0.<digits> * 10^exponent.
struct Decimal {
  bool negative = false;
  // Holds no leading or trailing zeros, and is empty for zero. So -12.25 is negative, "1225",
  // exponent 2, and 0.05 is "5", exponent -1. EncodeNumber and NumberAsText rely on this form.
  std::string digits;
  int exponent = 0;
};

// Reads optional blanks, a sign, digits with at most one point and an optional exponent, and
// returns false when there is no digit or something is left over. `out` is written only on
// success. For "0.050" the digits are "0050" with the point after 1. Dropping two leading zeros
// gives exponent -1, and dropping the trailing one leaves "5".
bool ParseDecimal(const std::string& text, Decimal& out) {
  size_t i = 0;
  Decimal d;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) d.negative = text[i++] == '-';
  std::string digits;
  // The number of digits before the point, or -1 while none has been seen. A second point ends the
  // loop and is then refused as leftover text.
  int point = -1;
  bool any = false;
  for (; i < text.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      digits.push_back(text[i]);
      any = true;
    } else if (text[i] == '.' && point < 0) {
      point = static_cast<int>(digits.size());
    } else {
      break;
    }
  }
  if (!any) return false;
  int exponent10 = 0;
  // The written exponent just moves the point: "1.5e3" has digits "15" and point 1, so its
  // exponent is 1 + 3 = 4, that is 0.15 * 10^4.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    char* end = nullptr;
    exponent10 = static_cast<int>(std::strtol(text.c_str() + i + 1, &end, 10));
    i = static_cast<size_t>(end - text.c_str());
  }
  while (i < text.size() && text[i] == ' ') ++i;
  if (i != text.size()) return false;
  if (point < 0) point = static_cast<int>(digits.size());
  int exponent = point + exponent10;
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  exponent -= static_cast<int>(lead);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // Zero has a single form, so "-0.00" comes out as plain zero without a sign.
  if (digits.empty()) {
    d.negative = false;
    exponent = 0;
  }
  d.digits = digits;
  d.exponent = exponent;
  out = d;
  return true;
}

bool ValueDecimal(const Value& value, Decimal& out) {
  char buffer[64];
  switch (value.type) {
    case SQLITE_INTEGER:
      return ParseDecimal(std::to_string(value.integer), out);
    case SQLITE_FLOAT:
      // Fifteen significant digits give back the decimal a double was written as: 0.1 stays "0.1",
      // where 17 digits would give 0.10000000000000001.
      std::snprintf(buffer, sizeof buffer, "%.15g", value.real);
      return ParseDecimal(buffer, out);
    default:
      // Text and blobs are parsed from their bytes. A value without bytes yields false, since it
      // holds no digit.
      return ParseDecimal(value.bytes, out);
  }
}

// The variable-length NUMBER: length byte, exponent byte, base-100 digits.
std::vector<uint8_t> EncodeNumber(const Decimal& d) {
  // Zero has no digits to encode and is the single exponent byte 0x80 after its length.
  if (d.digits.empty()) return {1, 0x80};
  std::string digits = d.digits;
  int exponent = d.exponent;
  // Base-100 digits must line up with the decimal point, so an odd exponent gets a leading zero: 5
  // is "5" with exponent 1 and becomes "05" with exponent 2. The padding at the end then completes
  // the last pair.
  if (exponent % 2 != 0) {
    digits.insert(digits.begin(), '0');
    ++exponent;
  }
  if (digits.size() % 2 != 0) digits.push_back('0');
  const int hundreds = exponent / 2 - 1;
  // At most 20 pairs are kept and further digits are cut off without rounding. Together with the
  // length and exponent bytes this bounds the result to 22 bytes.
  size_t pairs = std::min<size_t>(digits.size() / 2, 20);
  std::vector<uint8_t> out = {0};
  // A negative number has its exponent and digits complemented so that the bytes sort in numeric
  // order. 12.25 is {3, 193, 13, 26}, while -12.25 is {4, 62, 89, 76, 102}.
  out.push_back(static_cast<uint8_t>(d.negative ? 62 - hundreds : 193 + hundreds));
  for (size_t p = 0; p < pairs; ++p) {
    const int pair = (digits[2 * p] - '0') * 10 + (digits[2 * p + 1] - '0');
    out.push_back(static_cast<uint8_t>(d.negative ? 101 - pair : pair + 1));
  }
  // The closing 102 makes a shorter negative number sort after a longer one that begins with the
  // same digits. With 20 pairs there is no room for it and it is left out.
  if (d.negative && pairs < 20) out.push_back(102);
  // The length counts the bytes after itself. The slot was reserved at the start because the size
  // is known only now.
  out[0] = static_cast<uint8_t>(out.size() - 1);
  return out;
}

// The server's own text of a number (TO_CHAR without a format): ".5", "-12.25", "100".
std::string NumberAsText(const Decimal& d) {
  if (d.digits.empty()) return "0";
  std::string text = d.negative ? "-" : "";
  const int length = static_cast<int>(d.digits.size());
  // Three cases by where the point falls: before the digits (exponent -1 and "5" give ".05"),
  // after them (exponent 3 and "1" give "100"), or among them (exponent 2 and "1225" give
  // "12.25"). Large and small values are written out with zeros, not with an exponent.
  if (d.exponent <= 0) {
    text += "." + std::string(static_cast<size_t>(-d.exponent), '0') + d.digits;
  } else if (d.exponent >= length) {
    text += d.digits + std::string(static_cast<size_t>(d.exponent - length), '0');
  } else {
    text += d.digits.substr(0, static_cast<size_t>(d.exponent)) + "." +
            d.digits.substr(static_cast<size_t>(d.exponent));
  }
  return text;
}

struct DateParts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool ParseDate(const std::string& text, DateParts& out) {
  DateParts p;
  // The first %d takes a leading minus as the sign of the year, so "-4712-01-01" gives year -4712.
  // Date alone yields 3 fields and date with full time yields 6. Four or five mean a time broken
  // off and are refused.
  const int got = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &p.year, &p.month, &p.day, &p.hour,
                              &p.minute, &p.second);
  if (got != 3 && got != 6) return false;
  if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31 || p.hour < 0 || p.hour > 23 ||
      p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59) {
    return false;
  }
  // Written only after the range checks, so a failed parse leaves the caller's parts as they were.
  // Missing time fields stay 0, which is midnight.
  out = p;
  return true;
}

std::string DateAsText(const DateParts& p) {
  static const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                  "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  char buffer[32];
  // Gives 2024-03-05 as "05-MAR-24", dropping the time and the century. The month indexes the
  // table, so the parts must have passed ParseDate.
  std::snprintf(buffer, sizeof buffer, "%02d-%s-%02d", p.day, kMonths[p.month - 1], p.year % 100);
  return buffer;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Iterating as unsigned char keeps the shifted value between 0 and 15. A negative char would
  // index outside the digit table.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Builds the description of one column from its SQLite name and declared type. The assignments in
// braces replace the whole structure, so they pass `c.name` through again, and the character set
// form is set after them.
ColumnInfo Describe(const char* name, const char* declared, int first_value_type) {
  ColumnInfo c;
  c.name = Upper(name != nullptr ? name : "");
  std::string type = Upper(declared != nullptr ? declared : "");
  // SQLite has no declared type for an expression such as count(*). A first value that is NULL, or
  // a result without rows, makes it a text column.
  if (type.empty()) {
    type = first_value_type == SQLITE_INTEGER ? "INTEGER"
           : first_value_type == SQLITE_FLOAT ? "REAL"
           : first_value_type == SQLITE_BLOB  ? "BLOB"
                                              : "TEXT";
  }
  int width = 0;
  // Splits "NVARCHAR(20)" into the name "NVARCHAR" and width 20. Only the first number in the
  // parentheses is read, and width stays 0 without them.
  if (const size_t open = type.find('('); open != std::string::npos) {
    width = std::atoi(type.c_str() + open + 1);
    type = type.substr(0, open);
  }
  while (!type.empty() && type.back() == ' ') type.pop_back();
  if (type == "SQLT") {
    static const std::set<int> kNumbers = {
        SQLT_NUM, SQLT_INT, SQLT_FLT, SQLT_PDN, SQLT_UIN, SQLT_VNU, OCI_TYPECODE_SMALLINT};
    static const std::set<int> kFormatted = {SQLT_TIMESTAMP,     SQLT_TIMESTAMP_TZ,
                                             SQLT_TIMESTAMP_LTZ, SQLT_INTERVAL_YM,
                                             SQLT_INTERVAL_DS,   SQLT_RID};
    // For SQLT the number in the parentheses is the type code to describe, not a length. The
    // branches below choose a kind and size that suit it.
    const ub2 code = static_cast<ub2>(width);
    if (width == SQLT_BFLOAT || width == SQLT_BDOUBLE) {
      c = {c.name, Kind::kNumber, code, static_cast<ub2>(width == SQLT_BFLOAT ? 4 : 8), 0, 0};
    } else if (kNumbers.count(width) != 0) {
      c = {c.name, Kind::kNumber, code, 22, 0, -127};
    } else if (kFormatted.count(width) != 0) {
      c = {c.name, Kind::kText, code, 11, 0, 0};
    } else if (width == SQLT_VCS) {
      c = {c.name, Kind::kText, code, 4000, 0, 0};
      c.charset_form = SQLCS_IMPLICIT;
    } else if (width == SQLT_ODT || width == SQLT_DATE) {
      c = {c.name, Kind::kDate, code, 7, 0, 0};
    } else {
      c = {c.name, Kind::kObject, code, 0, 0, 0};
    }
  } else if (type == "INTEGER" || type == "INT") {
    c = {c.name, Kind::kNumber, SQLT_NUM, 22, 38, 0};
  } else if (type == "REAL" || type == "DOUBLE" || type == "NUMBER") {
    c = {c.name, Kind::kNumber, SQLT_NUM, 22, 0, -127};
  } else if (type == "NUMBER_TEXT") {
    c = {c.name, Kind::kNumber, SQLT_NUM, 22, 0, -127};
    c.exact_text = true;
  } else if (type == "BINARY_FLOAT") {
    c = {c.name, Kind::kNumber, SQLT_IBFLOAT, 4, 0, 0};
  } else if (type == "BINARY_DOUBLE") {
    c = {c.name, Kind::kNumber, SQLT_IBDOUBLE, 8, 0, 0};
  } else if (type == "BOOLEAN") {
    c = {c.name, Kind::kBoolean, SQLT_BOL, 4, 0, 0};
  } else if (type == "DATE") {
    c = {c.name, Kind::kDate, SQLT_DAT, 7, 0, 0};
  } else if (type == "TIMESTAMP") {
    c = {c.name, Kind::kText, SQLT_TIMESTAMP, 11, 0, 0};
  } else if (type == "ROWID") {
    c = {c.name, Kind::kText, SQLT_RDD, 10, 0, 0};
  } else if (type == "UROWID") {
    c = {c.name, Kind::kText, SQLT_UROWID, 4000, 0, 0};
  } else if (type == "BLOB") {
    // A width of 0 means none was declared, as for an expression that yields a blob, and is
    // described as 2000 bytes.
    c = {c.name, Kind::kRaw, SQLT_BIN, static_cast<ub2>(width > 0 ? width : 2000), 0, 0};
  } else if (type == "CLOB" || type == "NCLOB") {
    // CLOB and NCLOB get the same type code and size and differ in the character set form alone.
    c = {c.name, Kind::kClob, SQLT_CLOB, 4000, 0, 0};
    c.charset_form = type == "NCLOB" ? SQLCS_NCHAR : SQLCS_IMPLICIT;
  } else if (type == "LONG") {
    // LONG shares the kind of a CLOB, so its values convert in the same way. The type code and the
    // size of 0 are what a describe sees as different.
    c = {c.name, Kind::kClob, SQLT_LNG, 0, 0, 0};
    c.charset_form = SQLCS_IMPLICIT;
  } else if (type == "LONGBLOB") {
    c = {c.name, Kind::kBlob, SQLT_BLOB, 4000, 0, 0};
  } else if (type == "LONG_RAW") {
    c = {c.name, Kind::kBlob, SQLT_LBI, 0, 0, 0};
  } else {
    // NVARCHAR2 and NCHAR lengths are in characters of the national set (two bytes each).
    const bool national = type == "NVARCHAR" || type == "NCHAR";
    const bool fixed = type == "CHAR" || type == "NCHAR";
    // The default lengths come to 4000 bytes in both cases, since 2000 national characters take
    // two bytes each. NVARCHAR(10) is described as 20 bytes. Type names not recognised above also
    // end up in this branch as VARCHAR2.
    const int characters = width > 0 ? width : national ? 2000 : 4000;
    c = {c.name,
         Kind::kText,
         fixed ? SQLT_AFC : SQLT_CHR,
         static_cast<ub2>(national ? 2 * characters : characters),
         0,
         0};
    c.charset_form = national ? SQLCS_NCHAR : SQLCS_IMPLICIT;
  }
  return c;
}

Value ReadValue(sqlite3_stmt* statement, int column);

// Every column of the row `statement` stands on.
std::vector<Value> ReadRow(sqlite3_stmt* statement) {
  // The values are copied because SQLite's own pointers to them hold only until the statement is
  // stepped again or finalized.
  std::vector<Value> row;
  const int count = sqlite3_column_count(statement);
  row.reserve(static_cast<size_t>(count));
  for (int c = 0; c < count; ++c) row.push_back(ReadValue(statement, c));
  return row;
}

Value ReadValue(sqlite3_stmt* statement, int column) {
  Value v;
  // The type is asked for before the value is read, since SQLite leaves it undefined once an
  // access has converted the column.
  v.type = sqlite3_column_type(statement, column);
  switch (v.type) {
    case SQLITE_INTEGER:
      v.integer = sqlite3_column_int64(statement, column);
      break;
    case SQLITE_FLOAT:
      v.real = sqlite3_column_double(statement, column);
      break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      // The pointer is fetched before the byte count, because fetching it may convert the text and
      // change its length. The count is passed on, so zero bytes within the value are kept.
      const void* data = v.type == SQLITE_TEXT
                             ? static_cast<const void*>(sqlite3_column_text(statement, column))
                             : sqlite3_column_blob(statement, column);
      v.bytes.assign(static_cast<const char*>(data),
                     static_cast<size_t>(sqlite3_column_bytes(statement, column)));
      break;
    }
    default:
      break;
  }
  return v;
}

// Converts one value for a define; fills `out` with the bytes to place (before any cut).
// Returns 0 or the ORA- code of a failed conversion.
int Convert(const ColumnInfo& column, const Value& value, ub2 dty, sb8 value_sz, std::string& out) {
  Decimal number;
  DateParts date;
  const bool text_source = value.type == SQLITE_TEXT || value.type == SQLITE_BLOB;
  // Define already refuses such a column. This covers a define that was made for an earlier result
  // of the same statement.
  if (column.kind == Kind::kObject) return 932;
  // The NUMBER infinities, given as "~" and "-~".
  const bool infinity = column.kind == Kind::kNumber && value.type == SQLITE_TEXT &&
                        (value.bytes == "~" || value.bytes == "-~");
  // The define's type chooses the output form, and within it the column's kind decides how the
  // stored value is read. A pair with no sensible conversion ends as 932.
  switch (dty) {
    case SQLT_CHR:
    case SQLT_AFC:
    case SQLT_STR:
    case SQLT_LNG:
      if (column.kind == Kind::kBoolean) {
        return 932;
      } else if (infinity) {
        out = value.bytes;
      } else if (column.kind == Kind::kNumber) {
        if (!ValueDecimal(value, number)) return 1722;
        // Numbers go through Decimal so that the text has the server's form: a stored 0.5 comes
        // out as ".5".
        out = NumberAsText(number);
      } else if (column.kind == Kind::kDate) {
        if (!ParseDate(value.bytes, date)) return 1858;
        out = DateAsText(date);
      } else if (column.kind == Kind::kRaw || column.kind == Kind::kBlob) {
        out = Hex(value.bytes);
      } else if (value.type == SQLITE_INTEGER || value.type == SQLITE_FLOAT) {
        if (!ValueDecimal(value, number)) return 1722;
        out = NumberAsText(number);
      } else {
        out = value.bytes;
      }
      // A CHAR define of a text column is blank-padded to the column's size in bytes, so "ab" from
      // CHAR(5) becomes "ab" and three blanks. A buffer smaller than that makes the fetch report a
      // cut.
      if (dty == SQLT_AFC && column.kind == Kind::kText && out.size() < column.data_size) {
        out.append(column.data_size - out.size(), ' ');
      }
      return 0;
    case SQLT_VNU:
    case SQLT_NUM: {
      if (column.kind == Kind::kBoolean) return 932;
      std::vector<uint8_t> bytes;
      if (infinity) {
        // Both constants begin with the length byte, like the result of EncodeNumber, so the code
        // below can treat the two alike.
        bytes =
            value.bytes == "~" ? std::vector<uint8_t>{2, 0xFF, 0x65} : std::vector<uint8_t>{1, 0};
      } else if (!ValueDecimal(value, number)) {
        return 1722;
      } else {
        bytes = EncodeNumber(number);
      }
      // The internal form lacks the length byte.
      out.assign(reinterpret_cast<const char*>(bytes.data()) + (dty == SQLT_NUM ? 1 : 0),
                 bytes.size() - (dty == SQLT_NUM ? 1 : 0));
      // Room for the largest possible number is required even when this one is short: one length
      // byte, one exponent byte and up to 20 more.
      if (dty == SQLT_VNU && value_sz < 22) return 1460;
      return 0;
    }
    case SQLT_INT: {
      // Called for its check alone: it refuses text that is not a number, which strtod below would
      // quietly read as 0 or in part.
      if (!ValueDecimal(value, number)) return 1722;
      const double d = text_source                    ? std::strtod(value.bytes.c_str(), nullptr)
                       : value.type == SQLITE_INTEGER ? static_cast<double>(value.integer)
                                                      : value.real;
      // Integers skip the detour through double, which is exact only up to 2^53. Other values
      // round to the nearest whole number with halves away from zero, so 2.5 gives 3.
      const int64_t whole = value.type == SQLITE_INTEGER ? value.integer : std::llround(d);
      // The buffer size selects the width of the integer. Sizes other than 8, 4 and 2 are refused.
      if (value_sz == 8) {
        out.assign(reinterpret_cast<const char*>(&whole), 8);
      } else if (value_sz == 4) {
        const int32_t narrow = static_cast<int32_t>(whole);
        out.assign(reinterpret_cast<const char*>(&narrow), 4);
      } else if (value_sz == 2) {
        const int16_t narrow = static_cast<int16_t>(whole);
        out.assign(reinterpret_cast<const char*>(&narrow), 2);
      } else {
        return 1460;
      }
      return 0;
    }
    case SQLT_FLT:
    case SQLT_BDOUBLE:
    case SQLT_BFLOAT: {
      if (!ValueDecimal(value, number)) return 1722;
      const double d = value.type == SQLITE_INTEGER ? static_cast<double>(value.integer)
                       : value.type == SQLITE_FLOAT ? value.real
                                                    : std::strtod(value.bytes.c_str(), nullptr);
      // SQLT_FLT takes either size, SQLT_BDOUBLE only 8 bytes and SQLT_BFLOAT only 4.
      if (value_sz == 8 && dty != SQLT_BFLOAT) {
        out.assign(reinterpret_cast<const char*>(&d), 8);
      } else if (value_sz == 4 && dty != SQLT_BDOUBLE) {
        const float f = static_cast<float>(d);
        out.assign(reinterpret_cast<const char*>(&f), 4);
      } else {
        return 1460;
      }
      return 0;
    }
    case SQLT_DAT: {
      if (column.kind != Kind::kDate && column.kind != Kind::kText) return 932;
      if (!ParseDate(value.bytes, date)) return 1858;
      // Seven bytes: century and year of the century each plus 100, month and day as they are, and
      // the time fields each plus 1. 2024-03-05 at midnight is 120, 124, 3, 5, 1, 1, 1. For year
      // -4712 both division results are negative, which gives 53 and 88.
      out = {static_cast<char>(date.year / 100 + 100),
             static_cast<char>(date.year % 100 + 100),
             static_cast<char>(date.month),
             static_cast<char>(date.day),
             static_cast<char>(date.hour + 1),
             static_cast<char>(date.minute + 1),
             static_cast<char>(date.second + 1)};
      return 0;
    }
    case SQLT_BOL: {
      // A 4-byte integer, 0 or 1.
      if (column.kind != Kind::kBoolean && column.kind != Kind::kNumber) return 932;
      // A wrong buffer size and a value that is no number are reported with the same code.
      if (value_sz != 4 || !ValueDecimal(value, number)) return 1460;
      // Zero is the one number without digits, so whatever else parses counts as true.
      const int32_t truth = number.digits.empty() ? 0 : 1;
      out.assign(reinterpret_cast<const char*>(&truth), 4);
      return 0;
    }
    case SQLT_BIN:
    case SQLT_LBI:
      if (column.kind == Kind::kNumber || column.kind == Kind::kDate ||
          column.kind == Kind::kBoolean) {
        return 932;
      }
      // Text columns are handed over as their stored bytes, without reading them as hexadecimal.
      out = value.bytes;
      return 0;
    default:
      return 932;
  }
}

const char* OraText932 = "inconsistent datatypes";

// The texts for the codes Convert returns, which the fetch puts into the error handle.
std::string TextFor(int code) {
  switch (code) {
    case 932:
      return OraText932;
    case 1722:
      return "invalid number";
    case 1858:
      return "a non-numeric character was found where a numeric was expected";
    case 1460:
      return "unimplemented or unreasonable conversion requested";
    default:
      return "conversion failed";
  }
}

// Writes as many bytes as T has. Callers name T explicitly because the caller's variable has the
// width the attribute calls for, and a wider T would overwrite what lies next to it. memcpy asks
// nothing of the alignment of `attrp`.
template <typename T>
sword Put(void* attrp, T value) {
  if (attrp == nullptr) return OCI_INVALID_HANDLE;
  std::memcpy(attrp, &value, sizeof value);
  return OCI_SUCCESS;
}

extern "C" {

// Keeps the entry points visible to a dynamic lookup even when the library is built with hidden
// visibility by default.
#define QM_EXPORT __attribute__((visibility("default")))

QM_EXPORT sword OCIEnvNlsCreate(OCIEnv** envp, ub4 mode, void* /*ctxp*/,
                                void* (* /*malocfp*/)(void*, size_t),
                                void* (* /*ralocfp*/)(void*, void*, size_t),
                                void (* /*mfreefp*/)(void*, void*), size_t /*xtra*/,
                                void** /*usrmem*/, ub2 charset, ub2 ncharset) {
  if (envp == nullptr) return OCI_INVALID_HANDLE;
  // An environment has no parent. It is handed to the caller before the character sets are
  // checked, so that after a failure the caller can still read the error from it, and then has to
  // free it.
  OCIEnv* env = Make<OCIEnv>(nullptr);
  env->mode = mode;
  *envp = env;
  // UTF-8 only.
  if ((charset != 0 && charset != 873) || (ncharset != 0 && ncharset != 873)) {
    env->code = 12715;
    env->text = "ORA-12715: invalid character set specified\n";
    return OCI_ERROR;
  }
  // A usable environment with a warning on it.
  if (const char* info = std::getenv("QM_OCI_DOUBLE_ENV_INFO"); info != nullptr && *info != '\0') {
    // This record goes with the warning status below. An empty variable counts as not set.
    env->code = 0;
    env->text = "ORA-00000: normal, successful completion\n";
    return OCI_SUCCESS_WITH_INFO;
  }
  return OCI_SUCCESS;
}

QM_EXPORT sword OCIHandleAlloc(const void* parent, void** hndlpp, ub4 type, size_t /*xtra*/,
                               void** /*usrmem*/) {
  // New handles hang directly from an environment, so the parent has to be one. Statements and
  // defines are refused here because OCIStmtPrepare2 and the define calls make them.
  OCIEnv* env = Find<OCIEnv>(parent);
  if (env == nullptr || hndlpp == nullptr) return OCI_INVALID_HANDLE;
  switch (type) {
    case OCI_HTYPE_ERROR:
      *hndlpp = Make<OCIError>(env);
      return OCI_SUCCESS;
    case OCI_HTYPE_SERVER:
      *hndlpp = Make<OCIServer>(env);
      return OCI_SUCCESS;
    case OCI_HTYPE_SVCCTX:
      *hndlpp = Make<OCISvcCtx>(env);
      return OCI_SUCCESS;
    case OCI_HTYPE_SESSION:
      *hndlpp = Make<OCISession>(env);
      return OCI_SUCCESS;
    default:
      return OCI_INVALID_HANDLE;
  }
}

QM_EXPORT sword OCIHandleFree(void* hndlp, ub4 type) {
  auto* handle = static_cast<Handle*>(hndlp);
  // Liveness is tested before the type is read through the pointer. Parameter descriptors are
  // refused because OCIDescriptorFree is their way out.
  if (hndlp == nullptr || Live().count(handle) == 0 || handle->type != type ||
      type == OCI_DTYPE_PARAM) {
    return OCI_INVALID_HANDLE;
  }
  FreeHandle(handle);
  return OCI_SUCCESS;
}

QM_EXPORT sword OCIDescriptorFree(void* descp, ub4 type) {
  // The caller's `type` must match the descriptor's own, and the cast inside Find keeps other
  // handles out. The statement's list keeps the old pointer, which FreeStatementChildren allows
  // for.
  OCIParam* param = Find<OCIParam>(descp, type);
  if (param == nullptr) return OCI_INVALID_HANDLE;
  Destroy(param);
  return OCI_SUCCESS;
}

QM_EXPORT sword OCIServerAttach(OCIServer* srv, OCIError* err, const OraText* dblink,
                                sb4 dblink_len, ub4 /*mode*/) {
  if (Find<OCIServer>(srv) == nullptr || Find<OCIError>(err) == nullptr) return OCI_INVALID_HANDLE;
  const char* path = std::getenv("QM_OCI_DOUBLE_DB");
  const std::string tns =
      Upper(std::string(reinterpret_cast<const char*>(dblink), dblink != nullptr ? dblink_len : 0));
  sqlite3* db = nullptr;
  // Opened without the create flag, so a missing file is reported as no listener instead of
  // becoming an empty database.
  if (path == nullptr || sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite may hand back a connection even when opening fails, and that one has to be closed
    // too.
    if (db != nullptr) sqlite3_close_v2(db);
    return Fail(err, 12541, "TNS:no listener");
  }
  sqlite3_stmt* lookup = nullptr;
  bool known = false;
  // A file without the oci_tns table fails to prepare and is treated like an unknown name.
  // Finalizing the null statement afterwards does nothing.
  if (sqlite3_prepare_v2(db, "select 1 from oci_tns where upper(name) = ?1", -1, &lookup,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_text(lookup, 1, tns.c_str(), -1, SQLITE_TRANSIENT);
    known = sqlite3_step(lookup) == SQLITE_ROW;
  }
  sqlite3_finalize(lookup);
  if (!known) {
    sqlite3_close_v2(db);
    return Fail(err, 12154, "TNS:could not resolve the connect identifier specified");
  }
  // DUAL is a temporary table, so it belongs to this connection and the database file stays
  // unchanged. The insert adds its one row only while it is empty.
  sqlite3_exec(db,
               "create temp table if not exists dual(dummy varchar(1));"
               "insert into dual select 'X' where not exists (select 1 from dual);",
               nullptr, nullptr, nullptr);
  // Registered for each connection with `srv` as its data. The server handle outlives the calls
  // that run on it, and its break flag is what the sleep polls.
  sqlite3_create_function_v2(db, "qm_sleep", 1, SQLITE_UTF8, srv, SleepFunction, nullptr, nullptr,
                             nullptr);
  // An earlier connection is replaced only now that the new one is complete, so a failed attach
  // leaves it in use.
  if (srv->db != nullptr) sqlite3_close_v2(srv->db);
  srv->db = db;
  srv->tns = tns;
  return OCI_SUCCESS;
}

QM_EXPORT sword OCIServerDetach(OCIServer* srv, OCIError* err, ub4 /*mode*/) {
  if (Find<OCIServer>(srv) == nullptr || Find<OCIError>(err) == nullptr) return OCI_INVALID_HANDLE;
  // The session keeps its state over a detach. Later executes are refused because the connection
  // is gone.
  if (srv->db == nullptr)
    return Fail(err, 24327, "need explicit attach before authenticating a user");
  sqlite3_close_v2(srv->db);
  srv->db = nullptr;
  return OCI_SUCCESS;
}

QM_EXPORT sword OCIAttrSet(void* h, ub4 htype, void* attrp, ub4 size, ub4 attrtype, OCIError* err) {
  // Errors are reported through this handle, so it is validated before anything else. Below, a
  // wrong handle gives OCI_INVALID_HANDLE, while a known handle with an unknown attribute falls
  // through to ORA-24315.
  if (Find<OCIError>(err) == nullptr) return OCI_INVALID_HANDLE;
  if (htype == OCI_HTYPE_SVCCTX) {
    OCISvcCtx* svc = Find<OCISvcCtx>(h);
    if (svc == nullptr) return OCI_INVALID_HANDLE;
    if (attrtype == ATTR_SERVER) {
      if (Find<OCIServer>(attrp) == nullptr) return OCI_INVALID_HANDLE;
      // Stores the pointer without taking it over: the caller still frees the server handle.
      svc->server = static_cast<OCIServer*>(attrp);
      return OCI_SUCCESS;
    }
    if (attrtype == ATTR_SESSION) {
      if (Find<OCISession>(attrp) == nullptr) return OCI_INVALID_HANDLE;
      svc->session = static_cast<OCISession*>(attrp);
      return OCI_SUCCESS;
    }
  } else if (htype == OCI_HTYPE_SESSION) {
    OCISession* session = Find<OCISession>(h);
    if (session == nullptr) return OCI_INVALID_HANDLE;
    // The text is copied with its given size and needs no terminating zero. A null pointer stands
    // for an empty text.
    const std::string text(static_cast<const char*>(attrp), attrp != nullptr ? size : 0);
    if (attrtype == ATTR_USERNAME) {
      session->user = text;
      return OCI_SUCCESS;
    }
    if (attrtype == ATTR_PASSWORD) {
      session->password = text;
      return OCI_SUCCESS;
    }
  } else if (htype == OCI_HTYPE_STMT) {
    if (Find<OCIStmt>(h) == nullptr) return OCI_INVALID_HANDLE;
    // Accepted without effect, since rows are stepped one at a time as a fetch asks for them.
    if (attrtype == ATTR_PREFETCH_ROWS || attrtype == ATTR_PREFETCH_MEMORY) return OCI_SUCCESS;
  } else if (htype == OCI_HTYPE_DEFINE) {
    OCIDefine* define = Find<OCIDefine>(h);
    if (define == nullptr) return OCI_INVALID_HANDLE;
    if (attrtype == ATTR_CHARSET_FORM) {
      if (attrp == nullptr) return OCI_INVALID_HANDLE;
      const ub1 form = *static_cast<const ub1*>(attrp);
      if (form != SQLCS_IMPLICIT && form != SQLCS_NCHAR)
        return Fail(err, 12715, "invalid character set specified");
      // Has to be set after the define call, which resets the form to SQLCS_IMPLICIT. Whether it
      // suits the column is checked at the fetch.
      define->charset_form = form;
      return OCI_SUCCESS;
    }
  } else {
    return OCI_INVALID_HANDLE;
  }
  return Fail(err, 24315, "illegal attribute type");
}

QM_EXPORT sword OCIAttrGet(const void* h, ub4 htype, void* attrp, ub4* sizep, ub4 attrtype,
                           OCIError* err) {
  if (Find<OCIError>(err) == nullptr) return OCI_INVALID_HANDLE;
  if (htype == OCI_HTYPE_STMT) {
    OCIStmt* stmt = Find<OCIStmt>(h);
    if (stmt == nullptr) return OCI_INVALID_HANDLE;
    switch (attrtype) {
      case ATTR_STMT_TYPE:
        return Put<ub2>(attrp, stmt->stmt_type);
      case ATTR_PARAM_COUNT:
        // Before an execute the columns are unknown, and a count of 0 would look like a statement
        // without a result.
        if (!stmt->executed) return Fail(err, 24338, "statement handle not executed");
        return Put<ub4>(attrp, static_cast<ub4>(stmt->columns.size()));
      case ATTR_ROW_COUNT:
        return Put<ub4>(attrp, stmt->row_count);
      case ATTR_ROWS_FETCHED:
        return Put<ub4>(attrp, stmt->rows_fetched);
      default:
        break;
    }
  } else if (htype == OCI_DTYPE_PARAM) {
    OCIParam* param = Find<OCIParam>(h);
    if (param == nullptr) return OCI_INVALID_HANDLE;
    const ColumnInfo& c = param->column;
    switch (attrtype) {
      case ATTR_DATA_TYPE:
        return Put<ub2>(attrp, c.data_type);
      case ATTR_DATA_SIZE:
        return Put<ub2>(attrp, c.data_size);
      case ATTR_NAME:
        // The name is handed out as a pointer into the descriptor, not as a copy, and holds until
        // the descriptor is freed. Here the size is required, because it tells the caller where
        // the name ends.
        if (attrp == nullptr || sizep == nullptr) return OCI_INVALID_HANDLE;
        *static_cast<const OraText**>(attrp) =
            reinterpret_cast<const OraText*>(param->name.c_str());
        *sizep = static_cast<ub4>(param->name.size());
        return OCI_SUCCESS;
      case ATTR_PRECISION:
        return Put<sb2>(attrp, c.precision);
      case ATTR_SCALE:
        return Put<sb1>(attrp, c.scale);
      case ATTR_IS_NULL:
        // Every column is described as nullable, whatever its declaration says.
        return Put<ub1>(attrp, 1);
      case ATTR_CHAR_SIZE:
        // Refused for other columns, as a client may.
        if (!IsCharacter(c)) return Fail(err, 24315, "illegal attribute type");
        // Gives characters where ATTR_DATA_SIZE gives bytes: NVARCHAR(10) has size 20 and answers
        // 10 here.
        return Put<ub2>(attrp, c.charset_form == SQLCS_NCHAR ? c.data_size / 2 : c.data_size);
      case ATTR_CHAR_USED:
        return Put<ub1>(attrp, 0);
      case ATTR_CHARSET_FORM:
        return Put<ub1>(attrp, c.charset_form);
      default:
        break;
    }
  } else if (htype == OCI_HTYPE_ENV) {
    if (Find<OCIEnv>(h) == nullptr) return OCI_INVALID_HANDLE;
    if (attrtype == ATTR_CHARSET_ID) return Put<ub2>(attrp, 873);
  } else {
    return OCI_INVALID_HANDLE;
  }
  return Fail(err, 24315, "illegal attribute type");
}

QM_EXPORT sword OCISessionBegin(OCISvcCtx* svc, OCIError* err, OCISession* ses, ub4 credt,
                                ub4 /*mode*/) {
  if (Find<OCISvcCtx>(svc) == nullptr || Find<OCIError>(err) == nullptr ||
      Find<OCISession>(ses) == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  // The server must be set on the context and attached first. The liveness test catches a server
  // handle that was freed while the context still points to it.
  if (svc->server == nullptr || Live().count(svc->server) == 0 || svc->server->db == nullptr) {
    return Fail(err, 24327, "need explicit attach before authenticating a user");
  }
  if (credt != OCI_CRED_RDBMS) return Fail(err, 1017, "invalid username/password; logon denied");
  sqlite3_stmt* lookup = nullptr;
  bool accepted = false;
  // User and TNS names match without regard to case, the password exactly. A missing oci_users
  // table refuses the login just as an unknown user does.
  if (sqlite3_prepare_v2(svc->server->db,
                         "select 1 from oci_users where upper(tns) = ?1 and upper(username) = ?2"
                         " and password = ?3",
                         -1, &lookup, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(lookup, 1, svc->server->tns.c_str(), -1, SQLITE_TRANSIENT);
    // The upper-case text is a temporary that dies at the end of this statement. SQLITE_TRANSIENT
    // makes SQLite take its own copy.
    sqlite3_bind_text(lookup, 2, Upper(ses->user).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(lookup, 3, ses->password.c_str(), -1, SQLITE_TRANSIENT);
    accepted = sqlite3_step(lookup) == SQLITE_ROW;
  }
  sqlite3_finalize(lookup);
  if (!accepted || ses->user.empty()) {
    return Fail(err, 1017, "invalid username/password; logon denied");
  }
  // The context itself is not changed: the caller attaches the session to it with OCIAttrSet, or
  // OCILogon2 does so, before statements can run.
  ses->begun = true;
  ses->server = svc->server;
  return OCI_SUCCESS;
}

QM_EXPORT sword OCISessionEnd(OCISvcCtx* svc, OCIError* err, OCISession* ses, ub4 /*mode*/) {
  if (Find<OCISvcCtx>(svc) == nullptr || Find<OCIError>(err) == nullptr) return OCI_INVALID_HANDLE;
  // Without an explicit session, the one set on the context is ended.
  OCISession* session = ses != nullptr ? Find<OCISession>(ses) : svc->session;
  if (session == nullptr) return OCI_INVALID_HANDLE;
  if (!session->begun) return Fail(err, 3114, "not connected to ORACLE");
  // The server stays attached and the handle stays alive, so the session can begin again.
  session->begun = false;
  return OCI_SUCCESS;
}

QM_EXPORT sword OCILogon2(OCIEnv* env, OCIError* err, OCISvcCtx** svcp, const OraText* user,
                          ub4 user_len, const OraText* pwd, ub4 pwd_len, const OraText* dbname,
                          ub4 dbname_len, ub4 /*mode*/) {
  if (Find<OCIEnv>(env) == nullptr || Find<OCIError>(err) == nullptr || svcp == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  // Does in one call what the separate attach and session calls do, on handles it makes itself,
  // and so reports failures with the same codes.
  OCISvcCtx* svc = Make<OCISvcCtx>(env);
  OCIServer* server = Make<OCIServer>(env);
  OCISession* session = Make<OCISession>(env);
  svc->owns_login = true;
  sword status = OCIServerAttach(server, err, dbname, static_cast<sb4>(dbname_len), 0);
  if (status == OCI_SUCCESS) {
    // The server has to be on the context before OCISessionBegin, which finds the connection
    // there.
    svc->server = server;
    session->user.assign(reinterpret_cast<const char*>(user), user != nullptr ? user_len : 0);
    session->password.assign(reinterpret_cast<const char*>(pwd), pwd != nullptr ? pwd_len : 0);
    status = OCISessionBegin(svc, err, session, OCI_CRED_RDBMS, 0);
  }
  // A failed logon leaves nothing behind: the three handles go and `svcp` is not written. The
  // reason stays in `err`, which belongs to the caller.
  if (status != OCI_SUCCESS) {
    Destroy(session);
    Destroy(server);
    Destroy(svc);
    return status;
  }
  svc->session = session;
  *svcp = svc;
  return OCI_SUCCESS;
}

QM_EXPORT sword OCILogoff(OCISvcCtx* svc, OCIError* err) {
  // A context put together by hand is refused, since its server and session belong to the caller.
  if (Find<OCISvcCtx>(svc) == nullptr || Find<OCIError>(err) == nullptr || !svc->owns_login) {
    return OCI_INVALID_HANDLE;
  }
  // The caller may have freed one of these already, hence the liveness tests. Destroying the
  // server closes its connection.
  if (svc->session != nullptr && Live().count(svc->session) != 0) Destroy(svc->session);
  if (svc->server != nullptr && Live().count(svc->server) != 0) Destroy(svc->server);
  Destroy(svc);
  return OCI_SUCCESS;
}

QM_EXPORT sword OCIStmtPrepare2(OCISvcCtx* svc, OCIStmt** stmtp, OCIError* err, const OraText* sql,
                                ub4 sql_len, const OraText* /*key*/, ub4 /*key_len*/,
                                ub4 /*language*/, ub4 /*mode*/) {
  if (Find<OCISvcCtx>(svc) == nullptr || Find<OCIError>(err) == nullptr || stmtp == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  OCIStmt* stmt = Make<OCIStmt>(svc->env);
  stmt->svc = svc;
  // The text is only stored here. Errors in it come up at the execute, when SQLite first compiles
  // it.
  stmt->sql.assign(reinterpret_cast<const char*>(sql), sql != nullptr ? sql_len : 0);
  // Finds the first run of letters, skipping what stands before it: "  (select 1)" yields
  // "SELECT".
  std::string first;
  for (char c : stmt->sql) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      first.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    } else if (!first.empty()) {
      break;
    }
  }
  // WITH counts as a query like SELECT. Type 1 is what the execute tests for queries, and a word
  // missing from this table gives type 0.
  static const std::map<std::string, ub2> kTypes = {
      {"SELECT", 1}, {"WITH", 1}, {"UPDATE", 2}, {"DELETE", 3}, {"INSERT", 4},
      {"CREATE", 5}, {"DROP", 6}, {"ALTER", 7},  {"BEGIN", 8},  {"DECLARE", 9}};
  const auto found = kTypes.find(first);
  stmt->stmt_type = found != kTypes.end() ? found->second : 0;
  *stmtp = stmt;
  return OCI_SUCCESS;
}

QM_EXPORT sword OCIStmtRelease(OCIStmt* st, OCIError* err, const OraText* /*key*/, ub4 /*key_len*/,
                               ub4 /*mode*/) {
  if (Find<OCIStmt>(st) == nullptr || Find<OCIError>(err) == nullptr) return OCI_INVALID_HANDLE;
  // Takes the defines and descriptors along. The cursor is finalized by the statement's own
  // destructor.
  FreeHandle(st);
  return OCI_SUCCESS;
}

QM_EXPORT sword OCIStmtExecute(OCISvcCtx* svc, OCIStmt* st, OCIError* err, ub4 iters,
                               ub4 /*rowoff*/, const OCISnapshot* /*snap_in*/,
                               OCISnapshot* /*snap_out*/, ub4 mode) {
  if (Find<OCISvcCtx>(svc) == nullptr || Find<OCIStmt>(st) == nullptr ||
      Find<OCIError>(err) == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  if (svc->session == nullptr || Live().count(svc->session) == 0 || !svc->session->begun ||
      svc->server == nullptr || svc->server->db == nullptr) {
    return Fail(err, 3114, "not connected to ORACLE");
  }
  // A query may be executed with zero iterations because its rows are read by later fetches. Other
  // statements do their work in the execute itself.
  if (st->stmt_type != 1 && iters == 0) return Fail(err, 24333, "zero iteration count");
  // The server takes an SQL statement without the ";" that ends it in a script; only a PL/SQL
  // block ends in one.
  const size_t last = st->sql.find_last_not_of(" \t\r\n");
  // Checked here because SQLite would accept the semicolon.
  if (st->stmt_type == 1 && last != std::string::npos && st->sql[last] == ';') {
    return Fail(err, 911, "invalid character");
  }
  // From here to the end of the function a break can reach this call. Clearing the flag next keeps
  // a leftover break from cancelling it.
  const Busy busy(svc->server);
  svc->server->broken = false;
  sqlite3* db = svc->server->db;
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, st->sql.c_str(), static_cast<int>(st->sql.size()), &query, nullptr) !=
      SQLITE_OK) {
    // Copied at once, because SQLite's message buffer is reused by later calls on the connection.
    // The start of the message selects the code: a missing table is 942, a missing column 904,
    // other failures 900.
    const std::string message = sqlite3_errmsg(db);
    if (message.rfind("no such table", 0) == 0)
      return Fail(err, 942, "table or view does not exist");
    if (message.rfind("no such column", 0) == 0) return Fail(err, 904, "invalid identifier");
    return Fail(err, 900, "invalid SQL statement");
  }
  // The previous result is dropped only after the new text has compiled.
  st->columns.clear();
  st->cursor.reset();
  st->first_row.reset();
  st->row_count = 0;
  st->rows_fetched = 0;
  const int count = sqlite3_column_count(query);
  int status = SQLITE_DONE;
  if ((mode & OCI_DESCRIBE_ONLY) == 0) {
    // The first step runs the statement. For an INSERT or UPDATE this is the whole execution,
    // while a query stops at its first row, which is copied for the first fetch.
    status = sqlite3_step(query);
    if (status == SQLITE_ROW) st->first_row = ReadRow(query);
  }
  // Done before the statement can be finalized, since names and declared types come from it.
  // Without a first row, as in a describe-only call, a column lacking a declared type is taken as
  // text.
  for (int c = 0; c < count; ++c) {
    const int first_type =
        st->first_row ? (*st->first_row)[static_cast<size_t>(c)].type : SQLITE_TEXT;
    st->columns.push_back(
        Describe(sqlite3_column_name(query, c), sqlite3_column_decltype(query, c), first_type));
  }
  if (status != SQLITE_ROW && status != SQLITE_DONE) {
    sqlite3_finalize(query);
    // The exchange reads and clears the flag in one step, so a break is reported once. A step that
    // failed for another reason is reported as ORA-00600.
    if (svc->server->broken.exchange(false)) {
      Note("ORA-01013");
      return Fail(err, 1013, "user requested cancel of current operation");
    }
    return Fail(err, 600, "internal error code, arguments: [sqlite]");
  }
  // Only a query standing on a row keeps its cursor. After a describe or an empty result there is
  // none, and a fetch then answers OCI_NO_DATA.
  if (status == SQLITE_ROW) {
    st->cursor.reset(query);
  } else {
    sqlite3_finalize(query);
  }
  st->executed = true;
  return OCI_SUCCESS;
}

QM_EXPORT sword OCIParamGet(const void* h, ub4 htype, OCIError* err, void** parmdpp, ub4 pos) {
  OCIStmt* stmt = Find<OCIStmt>(h, htype);
  if (stmt == nullptr || htype != OCI_HTYPE_STMT || Find<OCIError>(err) == nullptr ||
      parmdpp == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  if (!stmt->executed) return Fail(err, 24338, "statement handle not executed");
  // Positions count from 1, the column list from 0.
  if (pos < 1 || pos > stmt->columns.size()) {
    return Fail(err, 24334, "no descriptor for this position");
  }
  OCIParam* param = Make<OCIParam>(stmt->env);
  param->column = stmt->columns[pos - 1];
  param->name = param->column.name;
  // The statement frees the descriptor unless the caller does so first. Each call makes a new one,
  // even for the same position.
  stmt->params.push_back(param);
  *parmdpp = param;
  return OCI_SUCCESS;
}

namespace {

// The common part of both define calls, which differ in the width of their lengths. The wrapper
// passes null for the length array it does not use.
sword Define(OCIStmt* st, OCIDefine** defnpp, OCIError* err, ub4 position, void* valuep,
             sb8 value_sz, ub2 dty, void* indp, ub2* rlenp, ub4* rlenp32, ub2* rcodep) {
  if (Find<OCIStmt>(st) == nullptr || Find<OCIError>(err) == nullptr || defnpp == nullptr) {
    return OCI_INVALID_HANDLE;
  }
  if (!st->executed) return Fail(err, 24338, "statement handle not executed");
  if (position < 1 || position > st->columns.size()) {
    return Fail(err, 1007, "variable not in select list");
  }
  if (valuep == nullptr || value_sz <= 0) return Fail(err, 1009, "missing mandatory parameter");
  // The types Convert can produce. An unsupported one is refused at the define, before rows have
  // been read.
  static const std::set<ub2> kSupported = {SQLT_CHR, SQLT_STR,     SQLT_VNU,    SQLT_NUM, SQLT_INT,
                                           SQLT_FLT, SQLT_DAT,     SQLT_BIN,    SQLT_LNG, SQLT_LBI,
                                           SQLT_AFC, SQLT_BDOUBLE, SQLT_BFLOAT, SQLT_BOL};
  if (kSupported.count(dty) == 0) return Fail(err, 932, OraText932);
  // Object types need an object define.
  if (st->columns[position - 1].kind == Kind::kObject) return Fail(err, 932, OraText932);
  // A reference into the map, so the next line fills a new entry in place. Defining a position
  // again reuses its handle, and pointers to it from earlier calls stay valid.
  OCIDefine*& define = st->defines[position];
  if (define == nullptr) define = Make<OCIDefine>(st->env);
  define->value = valuep;
  define->value_sz = value_sz;
  define->dty = dty;
  define->indicators = static_cast<sb2*>(indp);
  define->lengths = rlenp;
  define->lengths32 = rlenp32;
  define->codes = rcodep;
  define->charset_form = SQLCS_IMPLICIT;
  *defnpp = define;
  return OCI_SUCCESS;
}

}  // namespace

QM_EXPORT sword OCIDefineByPos(OCIStmt* st, OCIDefine** defnpp, OCIError* err, ub4 position,
                               void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* rlenp,
                               ub2* rcodep, ub4 /*mode*/) {
  // The lengths of this form are 2 bytes wide, so the fetch caps them at 65535.
  return Define(st, defnpp, err, position, valuep, value_sz, dty, indp, rlenp, nullptr, rcodep);
}

QM_EXPORT sword OCIDefineByPos2(OCIStmt* st, OCIDefine** defnpp, OCIError* err, ub4 position,
                                void* valuep, sb8 value_sz, ub2 dty, void* indp, ub4* rlenp,
                                ub2* rcodep, ub4 /*mode*/) {
  return Define(st, defnpp, err, position, valuep, value_sz, dty, indp, nullptr, rlenp, rcodep);
}

QM_EXPORT sword OCIStmtFetch2(OCIStmt* st, OCIError* err, ub4 nrows, ub2 orientation,
                              sb4 /*offset*/, ub4 /*mode*/) {
  if (Find<OCIStmt>(st) == nullptr || Find<OCIError>(err) == nullptr) return OCI_INVALID_HANDLE;
  if (!st->executed) return Fail(err, 24338, "statement handle not executed");
  if (orientation != OCI_FETCH_NEXT && orientation != 0) {
    return Fail(err, 24391, "invalid fetch operation");
  }
  st->rows_fetched = 0;
  // The service context may have been freed before the statement. The fetch then runs on without a
  // server, and no break can reach it.
  OCIServer* server = st->svc != nullptr && Live().count(st->svc) != 0 ? st->svc->server : nullptr;
  std::optional<Busy> busy;
  if (server != nullptr) busy.emplace(server);
  // A national column's define must say so, and only such a define.
  for (const auto& [position, define] : st->defines) {
    // Checked before a row is read, so a mismatch costs the caller no rows. The remedy is to set
    // ATTR_CHARSET_FORM on the define.
    const bool national = st->columns[position - 1].charset_form == SQLCS_NCHAR;
    if (national != (define->charset_form == SQLCS_NCHAR)) {
      return Fail(err, 12704, "character set mismatch");
    }
  }
  bool truncated = false;
  // Serves both as the index of the row's slot in the arrays and as the count of finished rows. It
  // does not advance for a row that fails.
  ub4 placed = 0;
  std::vector<Value> row;
  for (; placed < nrows; ++placed) {
    // The row read by the execute comes first. The reset is needed because an optional stays
    // filled after its content has been moved out, and the row would then be delivered again.
    if (st->first_row) {
      row = std::move(*st->first_row);
      st->first_row.reset();
    } else {
      const int status = st->cursor ? sqlite3_step(st->cursor.get()) : SQLITE_DONE;
      if (status != SQLITE_ROW) {
        // Finalized at the end and on an error alike, so further fetches find no cursor and answer
        // OCI_NO_DATA.
        st->cursor.reset();
        if (status != SQLITE_DONE) {
          // Rows placed before the failure stay in the buffers and are counted, both here and in
          // the other error returns below.
          st->rows_fetched = placed;
          st->row_count += placed;
          if (server != nullptr && server->broken.exchange(false)) {
            Note("ORA-01013");
            return Fail(err, 1013, "user requested cancel of current operation");
          }
          return Fail(err, 600, "internal error code, arguments: [sqlite]");
        }
        break;
      }
      row = ReadRow(st->cursor.get());
    }
    for (const auto& [position, define] : st->defines) {
      const ColumnInfo& column = st->columns[position - 1];
      const Value& value = row[position - 1];
      char* element =
          static_cast<char*>(define->value) + static_cast<size_t>(define->value_sz) * placed;
      // The slot of row `placed` lies `placed` times the element size into the buffer: with
      // 10-byte elements the third row starts at byte 20. The optional arrays advance by one item
      // per row.
      sb2* indicator = define->indicators != nullptr ? define->indicators + placed : nullptr;
      ub2* length = define->lengths != nullptr ? define->lengths + placed : nullptr;
      ub4* length32 = define->lengths32 != nullptr ? define->lengths32 + placed : nullptr;
      ub2* code = define->codes != nullptr ? define->codes + placed : nullptr;
      if (value.type == SQLITE_NULL) {
        // The buffer is left as it was.
        if (indicator == nullptr) {
          // NULL can be told only through an indicator, so without one the fetch fails. Columns of
          // this row handled earlier have been written already, but the row is not counted.
          st->rows_fetched = placed;
          st->row_count += placed;
          return Fail(err, 1405, "fetched column value is NULL");
        }
        *indicator = -1;
        if (code != nullptr) *code = 1405;
        if (length != nullptr) *length = 0;
        if (length32 != nullptr) *length32 = 0;
        continue;
      }
      std::string bytes;
      // Yields the full value regardless of the buffer. Cutting it to size is done below, where
      // the original length is still known.
      const int failure = Convert(column, value, define->dty, define->value_sz, bytes);
      if (failure != 0) {
        st->rows_fetched = placed;
        st->row_count += placed;
        return Fail(err, failure, TextFor(failure));
      }
      size_t capacity = static_cast<size_t>(define->value_sz);
      // A 10-byte buffer thus holds 9 bytes of text and the zero. The reported length does not
      // include the zero.
      if (define->dty == SQLT_STR) --capacity;  // Room for the terminating zero.
      const size_t full = bytes.size();
      const size_t kept = std::min(full, capacity);
      std::memcpy(element, bytes.data(), kept);
      if (define->dty == SQLT_STR) element[kept] = '\0';
      if (length != nullptr) *length = static_cast<ub2>(std::min<size_t>(kept, 65535));
      if (length32 != nullptr) *length32 = static_cast<ub4>(kept);
      // A cut value does not stop the fetch. For 12 bytes in a 10-byte buffer the length is 10,
      // the indicator 12 and the code 1406.
      if (kept < full) {
        truncated = true;
        if (indicator != nullptr) *indicator = full > 32767 ? -2 : static_cast<sb2>(full);
        if (code != nullptr) *code = 1406;
      } else {
        if (indicator != nullptr) *indicator = 0;
        if (code != nullptr) *code = 0;
      }
    }
  }
  st->rows_fetched = placed;
  st->row_count += placed;
  // Fewer rows than asked for means the end, and this status goes before a truncation. With 5 rows
  // and room for 3, the second fetch returns OCI_NO_DATA with 2 rows placed. If the rows fill the
  // request exactly, the end shows only in the next fetch.
  if (placed < nrows) {
    Fail(err, 1403, "no data found");
    return OCI_NO_DATA;
  }
  if (truncated) {
    // Tells that at least one value was cut. The indicators and codes tell which.
    Fail(err, 24345, "A Truncation or null fetch error occurred");
    return OCI_SUCCESS_WITH_INFO;
  }
  return OCI_SUCCESS;
}

QM_EXPORT sword OCIErrorGet(void* h, ub4 recordno, OraText* /*sqlstate*/, sb4* errcodep,
                            OraText* bufp, ub4 bufsiz, ub4 type) {
  int code = 0;
  std::string text;
  if (type == OCI_HTYPE_ERROR) {
    OCIError* error = Find<OCIError>(h);
    if (error == nullptr) return OCI_INVALID_HANDLE;
    code = error->code;
    text = error->text;
  } else if (type == OCI_HTYPE_ENV) {
    OCIEnv* env = Find<OCIEnv>(h);
    if (env == nullptr) return OCI_INVALID_HANDLE;
    code = env->code;
    text = env->text;
  } else {
    return OCI_INVALID_HANDLE;
  }
  // A handle holds a single record, so asking for the second ends a caller's loop over the
  // records.
  if (recordno != 1 || text.empty()) return OCI_NO_DATA;
  if (errcodep != nullptr) *errcodep = code;
  if (bufp != nullptr && bufsiz > 0) {
    // Leaves room for the terminating zero. A longer text is cut without a warning, and a null
    // buffer still gets the caller the code.
    const size_t kept = std::min<size_t>(text.size(), bufsiz - 1);
    std::memcpy(bufp, text.data(), kept);
    bufp[kept] = '\0';
  }
  return OCI_SUCCESS;
}

QM_EXPORT sword OCIPing(OCISvcCtx* svc, OCIError* err, ub4 /*mode*/) {
  if (Find<OCISvcCtx>(svc) == nullptr || Find<OCIError>(err) == nullptr) return OCI_INVALID_HANDLE;
  // Answers from the session's state alone and does not query the database.
  if (svc->session == nullptr || Live().count(svc->session) == 0 || !svc->session->begun) {
    return Fail(err, 3114, "not connected to ORACLE");
  }
  return OCI_SUCCESS;
}

// Both take the service context or the server handle.
static OCIServer* ServerOf(void* hndlp) {
  // Find returns nullptr for a handle of the wrong type, so trying one after the other is enough
  // to tell them apart.
  if (OCISvcCtx* svc = Find<OCISvcCtx>(hndlp)) return svc->server;
  return Find<OCIServer>(hndlp);
}

QM_EXPORT sword OCIBreak(void* hndlp, OCIError* errhp) {
  OCIServer* server = ServerOf(hndlp);
  if (server == nullptr || Find<OCIError>(errhp) == nullptr) return OCI_INVALID_HANDLE;
  OCIEnv* env = Find<OCIEnv>(server->env);
  // The lowest mode bit marks a threaded environment. Without it, a break is taken only from the
  // thread that created the environment.
  if (env != nullptr && (env->mode & 0x1) == 0 && env->creator != std::this_thread::get_id()) {
    Note("refused break");
    return Fail(errhp, 3106, "fatal two-task communication protocol error");
  }
  // Recorded even when no call is under way, so the events show that the break was asked for, not
  // that it had an effect.
  Note("break");
  // A break with nothing under way does nothing.
  if (server->busy.load()) server->broken = true;
  return OCI_SUCCESS;
}

QM_EXPORT sword OCIReset(void* hndlp, OCIError* errhp) {
  OCIServer* server = ServerOf(hndlp);
  if (server == nullptr || Find<OCIError>(errhp) == nullptr) return OCI_INVALID_HANDLE;
  // Drops a break that has not been reported yet, so that it does not cancel later work.
  server->broken = false;
  Note("reset");
  return OCI_SUCCESS;
}

// Not part of the client: what the tests read back (see the file's comment).
QM_EXPORT const char* QmOciDoubleEvents() {
  // Keeps the text alive after the return, until the next call overwrites it. Reading also empties
  // the record, so each call gives the events since the one before.
  static std::string copy;
  const std::lock_guard<std::mutex> lock(EventsMutex());
  copy = std::move(Events());
  Events().clear();
  return copy.c_str();
}

// Answers a fixed version and writes through all five pointers, which therefore must not be null.
QM_EXPORT void OCIClientVersion(sword* major, sword* minor, sword* update, sword* patch,
                                sword* port_update) {
  *major = 19;
  *minor = 3;
  *update = 0;
  *patch = 0;
  *port_update = 0;
}

}  // extern "C"

// Counts the loads of this library where QM_OCI_DOUBLE_LOADS says, one line each: the count
// survives an unload, which the library's own memory would not.
__attribute__((constructor)) static void CountLoad() {
  const char* path = std::getenv("QM_OCI_DOUBLE_LOADS");
  if (path == nullptr || *path == '\0') return;
  // Appending keeps the lines of earlier loads. If the file cannot be opened, the load goes on
  // without being counted.
  if (FILE* file = std::fopen(path, "a")) {
    std::fputs("loaded\n", file);
    std::fclose(file);
  }
}

// C linkage carries no argument types, so a signature that drifted from the layer's would still
// load and then be called wrongly. This stops the build instead: for OCIPing it compares the
// function's pointer type with OCIPing_t. A new entry point needs its own line below.
#define QM_SAME_TYPE(name) \
  static_assert(std::is_same_v<decltype(&name), name##_t>, #name " differs from the layer's")
QM_SAME_TYPE(OCIEnvNlsCreate);
QM_SAME_TYPE(OCIHandleAlloc);
QM_SAME_TYPE(OCIHandleFree);
QM_SAME_TYPE(OCIDescriptorFree);
QM_SAME_TYPE(OCIServerAttach);
QM_SAME_TYPE(OCIServerDetach);
QM_SAME_TYPE(OCIAttrSet);
QM_SAME_TYPE(OCIAttrGet);
QM_SAME_TYPE(OCISessionBegin);
QM_SAME_TYPE(OCISessionEnd);
QM_SAME_TYPE(OCILogon2);
QM_SAME_TYPE(OCILogoff);
QM_SAME_TYPE(OCIStmtPrepare2);
QM_SAME_TYPE(OCIStmtRelease);
QM_SAME_TYPE(OCIStmtExecute);
QM_SAME_TYPE(OCIStmtFetch2);
QM_SAME_TYPE(OCIParamGet);
QM_SAME_TYPE(OCIDefineByPos);
QM_SAME_TYPE(OCIDefineByPos2);
QM_SAME_TYPE(OCIErrorGet);
QM_SAME_TYPE(OCIPing);
QM_SAME_TYPE(OCIBreak);
QM_SAME_TYPE(OCIReset);
QM_SAME_TYPE(OCIClientVersion);

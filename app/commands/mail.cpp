// mail set|test: the mail server of notifications, and a test mail through it.
#include "delivery/mail.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/command_line.h"
#include "app/commands/command.h"
#include "base/clock.h"
#include "base/random_name.h"
#include "delivery/error.h"
#include "delivery/rules.h"
#include "delivery/store.h"
#include "journal/journal.h"

namespace quarrymint::app::commands {
namespace {

namespace fs = std::filesystem;

// --from and --to, the former spellings of --sender and --recipient, are still taken.
const std::set<std::string> kSetOptions = {"server",       "sender", "from",   "user",
                                           "password-env", "tls",    "ca-file"};
const std::set<std::string> kTestOptions = {"recipient", "to"};

// The name of the option of the two that was given (`name` when neither); UsageError when both.
std::string Spelling(const Invocation& invocation, const std::string& name,
                     const std::string& former) {
  if (invocation.Has(name) && invocation.Has(former)) {
    throw UsageError("--" + former + " is the former name of --" + name + ": give one of them");
  }
  return invocation.Has(former) ? former : name;
}

void OnlyOptions(const Invocation& invocation, const std::string& action,
                 const std::set<std::string>& taken) {
  for (const auto& [name, value] : invocation.options) {
    if (name != "catalogue" && !taken.contains(name)) {
      throw UsageError("--" + name + " does not apply to mail " + action);
    }
  }
  if (invocation.arguments.size() > 1) {
    throw UsageError("unexpected argument \"" + invocation.arguments[1] + "\"");
  }
}

// One address, checked; UsageError "--<option>: ..." otherwise.
std::string OneAddress(const std::string& option, const std::string& text) {
  try {
    const std::vector<std::string> addresses = delivery::ParseAddresses(text);
    if (addresses.size() != 1) throw UsageError("--" + option + ": give one address");
    return addresses.front();
  } catch (const delivery::DeliveryError& e) {
    throw UsageError("--" + option + ": " + e.what());
  }
}

// Checks the values `mail set` is given, each as far as it can be judged alone.
void CheckGiven(const Invocation& invocation) {
  OnlyOptions(invocation, "set", kSetOptions);
  const std::string sender = Spelling(invocation, "sender", "from");
  if (invocation.Has("server")) {
    const std::string url = invocation.Value("server");
    try {
      delivery::CheckMailServerUrl(url);
    } catch (const delivery::DeliveryError& e) {
      throw UsageError(std::string("--server: ") + e.what());
    }
    const std::string authority = url.substr(url.find("://") + 3);
    if (authority.substr(0, authority.find('/')).find('@') != std::string::npos) {
      // A password in the URL would be on the command line for every user to read.
      throw UsageError(
          "--server: give the user with --user and the password with --password-env, "
          "not in the URL");
    }
  }
  if (invocation.Has(sender)) OneAddress(sender, invocation.Value(sender));
  if (invocation.Has("user") && !invocation.Has("password-env")) {
    throw UsageError("mail set: --user and --password-env go together");
  }
  if (invocation.Has("user") && invocation.Value("user").empty()) {
    throw UsageError("--user: the user is empty");
  }
  if (invocation.Has("tls")) {
    const std::string tls = invocation.Value("tls");
    if (tls != delivery::kTlsRequired && tls != delivery::kTlsNone) {
      throw UsageError("--tls: \"" + tls + "\" is not required or none");
    }
    if (tls == delivery::kTlsNone && invocation.Has("server") &&
        !delivery::IsLoopbackHost(delivery::UrlHost(invocation.Value("server")))) {
      throw UsageError(
          "--tls none is only for a relay on this machine (localhost, 127.0.0.1 or ::1)");
    }
  }
}

// The server that `mail set` describes, its password not yet read: the options given over the
// `stored` server, whose other settings stay. With nothing stored, --server and --sender are
// needed. The stored server's settings and password move into the new one; `stored` stays
// engaged.
delivery::MailServer NewServer(const Invocation& invocation,
                               std::optional<delivery::MailServer>& stored) {
  CheckGiven(invocation);
  const std::string sender = Spelling(invocation, "sender", "from");
  delivery::MailServer server;
  if (stored) {
    server = std::move(*stored);
  } else {
    if (!invocation.Has("server")) throw UsageError("mail set: --server is missing");
    if (!invocation.Has(sender)) throw UsageError("mail set: --sender is missing");
    if (invocation.Has("password-env") && !invocation.Has("user")) {
      throw UsageError("mail set: --user and --password-env go together");
    }
  }
  if (invocation.Has("server")) server.url = invocation.Value("server");
  if (invocation.Has(sender)) server.sender = OneAddress(sender, invocation.Value(sender));
  if (invocation.Has("user")) server.user = invocation.Value("user");
  if (invocation.Has("password-env") && server.user.empty()) {
    throw UsageError("mail set: --password-env needs --user: no user is stored");
  }
  if (invocation.Has("tls")) server.tls = invocation.Value("tls");
  if (server.tls == delivery::kTlsNone &&
      !delivery::IsLoopbackHost(delivery::UrlHost(server.url))) {
    throw UsageError(
        "--tls none is only for a relay on this machine (localhost, 127.0.0.1 or ::1)");
  }
  if (invocation.Has("ca-file")) {
    // An empty name goes back to the system's certificate authorities.
    const std::string given = invocation.Value("ca-file");
    server.ca_file =
        given.empty() ? std::string() : fs::absolute(given).lexically_normal().string();
  }
  return server;
}

// The settings as `mail set` and `mail show` print them, never the password.
std::string Settings(const delivery::MailServer& server) {
  return Printable(server.url) + ", from " + Printable(server.sender) +
         (server.user.empty() ? std::string() : ", user " + Printable(server.user)) + ", TLS " +
         Printable(server.tls) +
         (server.ca_file.empty() ? std::string() : ", CA file " + Printable(server.ca_file));
}

int Set(const Invocation& invocation) {
  CheckGiven(invocation);
  OpenExisting(invocation);
  delivery::Store store(invocation.catalogue, UserProtection());
  // Only the options given change a stored server. Its password is read only when it stays.
  std::optional<delivery::MailServer> stored;
  if (invocation.Has("password-env")) {
    stored = store.StoredMailServer(/*with_password=*/false);
  } else {
    stored = store.StoredMailServer(/*with_password=*/true);
  }
  delivery::MailServer server = NewServer(invocation, stored);
  if (invocation.Has("user") || !stored) server.password.clear();
  if (invocation.Has("password-env")) {
    const std::string variable = invocation.Value("password-env");
    const char* password = variable.empty() ? nullptr : std::getenv(variable.c_str());
    if (password == nullptr) {
      throw UsageError("--password-env: the variable " + variable + " is not set");
    }
    server.password = password;
    if (server.password.empty())
      throw UsageError("--password-env: the variable " + variable + " is empty");
  }
  if (!server.ca_file.empty()) {
    std::error_code error;
    if (!fs::is_regular_file(server.ca_file, error)) {
      throw FileError("No certificate file \"" + server.ca_file + "\"");
    }
    // Found now rather than at the night's first mail.
    try {
      delivery::CheckCertificateFile(server.ca_file);
    } catch (const delivery::DeliveryError& e) {
      throw FileError(std::string("--ca-file: ") + e.what());
    }
  }
  store.SetMailServer(server);
  Print("Mail server set: " + Settings(server));
  return kExitDone;
}

int Show(const Invocation& invocation) {
  OnlyOptions(invocation, "show", {});
  OpenExisting(invocation);
  delivery::Store store(invocation.catalogue, UserProtection());
  const std::optional<delivery::MailServer> server =
      store.StoredMailServer(/*with_password=*/false);
  if (!server) {
    throw FileError("No mail server in \"" + invocation.catalogue +
                    "\": set one with \"quarrymint mail set\"");
  }
  Print("Mail server: " + Settings(*server));
  return kExitDone;
}

// The address of `mail test`, checked.
std::string Recipient(const Invocation& invocation) {
  OnlyOptions(invocation, "test", kTestOptions);
  const std::string recipient = Spelling(invocation, "recipient", "to");
  if (!invocation.Has(recipient)) throw UsageError("mail test: --recipient is missing");
  return OneAddress(recipient, invocation.Value(recipient));
}

int Test(const Invocation& invocation) {
  const std::string to = Recipient(invocation);
  OpenExisting(invocation);
  delivery::Store store(invocation.catalogue, UserProtection());
  const std::optional<delivery::MailServer> server = store.GetMailServer();
  if (!server) {
    throw FileError("No mail server in \"" + invocation.catalogue +
                    "\": set one with \"quarrymint mail set\"");
  }
  delivery::Mail mail;
  mail.to = {to};
  mail.subject = "[Quarrymint] Test mail";
  mail.body = "This test mail comes from Quarrymint on " + journal::HostName() + ", catalogue " +
              fs::absolute(invocation.catalogue).lexically_normal().string() +
              ".\nNotifications of this catalogue go through " + server->url + ".\n";
  mail.message_id = delivery::MessageId("test." + base::RandomHexName(), journal::HostName());
  mail.date = base::DefaultClock().Now();
  delivery::SendMail(*server, mail);
  Print("Test mail sent to " + to + " through " + delivery::UrlHost(server->url));
  return kExitDone;
}

}  // namespace

void CheckMail(const Invocation& invocation) {
  const std::string& action = invocation.arguments.at(0);
  if (action == "set") {
    CheckGiven(invocation);
  } else if (action == "show") {
    OnlyOptions(invocation, "show", {});
  } else if (action == "test") {
    Recipient(invocation);
  } else {
    throw UsageError("mail: unknown action \"" + action + "\" (set, show or test)");
  }
}

int Mail(const Invocation& invocation) {
  CheckMail(invocation);
  const std::string& action = invocation.arguments.at(0);
  if (action == "set") return Set(invocation);
  if (action == "show") return Show(invocation);
  return Test(invocation);
}

}  // namespace quarrymint::app::commands

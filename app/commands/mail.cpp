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

const std::set<std::string> kSetOptions = {"server",       "from", "user",
                                           "password-env", "tls",  "ca-file"};
const std::set<std::string> kTestOptions = {"to"};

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

// The server that `mail set` describes, checked, its password not yet read.
delivery::MailServer NewServer(const Invocation& invocation) {
  OnlyOptions(invocation, "set", kSetOptions);
  delivery::MailServer server;
  if (!invocation.Has("server")) throw UsageError("mail set: --server is missing");
  if (!invocation.Has("from")) throw UsageError("mail set: --from is missing");
  server.url = invocation.Value("server");
  try {
    delivery::CheckMailServerUrl(server.url);
  } catch (const delivery::DeliveryError& e) {
    throw UsageError(std::string("--server: ") + e.what());
  }
  const std::string authority = server.url.substr(server.url.find("://") + 3);
  if (authority.substr(0, authority.find('/')).find('@') != std::string::npos) {
    // A password in the URL would be on the command line for every user to read.
    throw UsageError(
        "--server: give the user with --user and the password with --password-env, "
        "not in the URL");
  }
  server.sender = OneAddress("from", invocation.Value("from"));
  server.user = invocation.Value("user");
  if (invocation.Has("user") != invocation.Has("password-env")) {
    throw UsageError("mail set: --user and --password-env go together");
  }
  if (invocation.Has("user") && server.user.empty()) throw UsageError("--user: the user is empty");
  if (invocation.Has("tls")) server.tls = invocation.Value("tls");
  if (server.tls != delivery::kTlsRequired && server.tls != delivery::kTlsNone) {
    throw UsageError("--tls: \"" + server.tls + "\" is not required or none");
  }
  if (server.tls == delivery::kTlsNone &&
      !delivery::IsLoopbackHost(delivery::UrlHost(server.url))) {
    throw UsageError(
        "--tls none is only for a relay on this machine (localhost, 127.0.0.1 or ::1)");
  }
  if (invocation.Has("ca-file")) {
    server.ca_file = fs::absolute(invocation.Value("ca-file")).lexically_normal().string();
  }
  return server;
}

int Set(const Invocation& invocation) {
  delivery::MailServer server = NewServer(invocation);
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
  }
  OpenExisting(invocation);
  delivery::Store store(invocation.catalogue, UserProtection());
  store.SetMailServer(server);
  Print("Mail server set: " + Printable(server.url) + ", from " + server.sender +
        (server.user.empty() ? std::string() : ", user " + Printable(server.user)) + ", TLS " +
        server.tls +
        (server.ca_file.empty() ? std::string() : ", CA file " + Printable(server.ca_file)));
  return kExitDone;
}

int Test(const Invocation& invocation) {
  OnlyOptions(invocation, "test", kTestOptions);
  if (!invocation.Has("to")) throw UsageError("mail test: --to is missing");
  const std::string to = OneAddress("to", invocation.Value("to"));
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
  mail.message_id = "quarrymint.test." + base::RandomHexName() + "@" + journal::HostName();
  mail.date = base::DefaultClock().Now();
  delivery::SendMail(*server, mail);
  Print("Test mail sent to " + to + " through " + delivery::UrlHost(server->url));
  return kExitDone;
}

}  // namespace

void CheckMail(const Invocation& invocation) {
  const std::string& action = invocation.arguments.at(0);
  if (action == "set") {
    NewServer(invocation);
  } else if (action == "test") {
    OnlyOptions(invocation, "test", kTestOptions);
    if (!invocation.Has("to")) throw UsageError("mail test: --to is missing");
    OneAddress("to", invocation.Value("to"));
  } else {
    throw UsageError("mail: unknown action \"" + action + "\" (set or test)");
  }
}

int Mail(const Invocation& invocation) {
  CheckMail(invocation);
  return invocation.arguments.at(0) == "set" ? Set(invocation) : Test(invocation);
}

}  // namespace quarrymint::app::commands

#ifndef QUARRYMINT_DELIVERY_MAIL_H_
#define QUARRYMINT_DELIVERY_MAIL_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/secret.h"
#include "journal/journal.h"

namespace quarrymint::delivery {

// The two TLS settings of a mail server: refuse to send without TLS (STARTTLS for smtp://), or
// send in the clear, which only a relay on this machine is allowed.
inline constexpr char kTlsRequired[] = "required";
inline constexpr char kTlsNone[] = "none";

// How long one mail or one webhook call may take, connection included.
inline constexpr std::chrono::seconds kSendTimeout{30};

// The largest result file that is attached to a mail.
inline constexpr int64_t kMaxAttachmentBytes = int64_t{10} << 20;

// The row of MAILSERVER, with the password clear (in locked memory, so a server moves and is not
// copied).
struct MailServer {
  std::string url;     // smtp://host:port (STARTTLS) or smtps://host:port
  std::string sender;  // the envelope sender and the From address
  std::string user;    // empty: no AUTH
  base::Secret password;
  std::string tls = kTlsRequired;
  std::string ca_file;  // empty: the system's certificate authorities
};

struct Attachment {
  std::string file_name;
  std::string content;
};

// One mail, ready to go.
struct Mail {
  std::vector<std::string> to;
  std::string subject;                   // as text; encoded for the header when it needs to be
  std::string body;                      // plain text, UTF-8
  std::string html;                      // empty, or the same as HTML beside the plain text
  std::optional<Attachment> attachment;  // the result file, sent as AttachmentType(file_name)
  std::vector<Attachment> more_attachments;
  std::string message_id;                // without the angle brackets
  base::TimePoint date;
};

// A Message-ID (without the angle brackets) in the form RFC 5322 gives it: "quarrymint." +
// `unique` + "@" + `host`, the host name made a dot-atom (characters it cannot hold become "-",
// empty labels go; "localhost" when nothing is left). `unique` must be a dot-atom text that no
// other message shares.
std::string MessageId(std::string_view unique, std::string_view host);

// Raises DeliveryError unless the file `path` holds at least one certificate in PEM form, as a
// certificate authority file must: "Unable to read "<path>": ..." or ""<path>" holds no
// certificate (PEM, -----BEGIN CERTIFICATE-----)".
void CheckCertificateFile(const std::string& path);

// Sends `mail` through `server` with libcurl's SMTP: a multipart MIME message with the headers
// From, To, Date, Message-ID and Subject, a quoted-printable text part (with the HTML part beside
// it in a multipart/alternative when the mail has one) and the attachments in Base64. Certificates
// are always verified (against `ca_file` when given); with TLS `required` an smtp:// server that
// offers no STARTTLS is refused before anything is sent, and TLS `none` is refused for a server
// that is not on this machine. Raises DeliveryError naming the server's host with libcurl's words;
// the message never holds the password.
void SendMail(const MailServer& server, const Mail& mail,
              std::chrono::seconds timeout = kSendTimeout);

// The MIME type a result file is attached as, by its name's extension: ".xlsx" the Office Open
// XML workbook type, ".csv" "text/csv; charset=utf-8", anything else (".xls")
// "application/vnd.ms-excel".
std::string AttachmentType(const std::string& file_name);

// What becomes of a result file for a mail: its content when it can go with it, else nothing and
// a note for the body.
struct AttachmentRead {
  std::optional<Attachment> attachment;
  std::string note;
};

// Reads the result file of `run` for attaching: only the run's own file (journal::FindRunFile),
// opened relative to its folder without following a symlink, of at most kMaxAttachmentBytes. A
// larger file gives the note that it is not attached and where it is; a file that is not the
// run's own or cannot be read gives a note with the reason.
AttachmentRead ReadAttachment(const journal::RunRecord& run);

// The same for the CSV of the records a run added (journal::RunChanges::changes_file of `bytes`
// bytes, see journal::FindChangesFile), sent as text/csv.
AttachmentRead ReadChangesAttachment(int64_t task_id, const std::string& file, int64_t bytes);

}  // namespace quarrymint::delivery

#endif  // QUARRYMINT_DELIVERY_MAIL_H_

/*
 * Builds mails with libcurl's MIME functions, sends them over SMTP, and reads the files that go
 * with them. SendMail checks the server and the addresses, sets up one transfer, assembles the
 * parts and turns a failure into one of three error types. ReadAttachment and
 * ReadChangesAttachment both go through ReadFound, which reports the trouble it finds as a note in
 * its result, so the caller gets a sentence in place of the file. MessageId returns its value
 * without the angle brackets, which SendMail adds.
 */
#include "delivery/mail.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/error.h"
#include "base/unique_fd.h"
#include "delivery/detail/curl.h"
#include "delivery/error.h"
#include "delivery/message.h"
#include "delivery/rules.h"
#include "journal/result_files.h"

namespace quarrymint::delivery {
namespace {

using detail::Easy;
using detail::MimeFree;
using detail::Slist;

// Raises DeliveryError naming the call when a curl_mime call fails.
void Check(CURLcode code, const char* call) {
  if (code != CURLE_OK) {
    throw DeliveryError(std::string("Unable to build the mail (") + call +
                        "): " + curl_easy_strerror(code));
  }
}

// The part belongs to `mime` and is freed with it, so a caller must not free it.
curl_mimepart* AddPart(curl_mime* mime) {
  curl_mimepart* part = curl_mime_addpart(mime);
  if (part == nullptr) throw DeliveryError("Unable to build the mail: out of memory");
  return part;
}

}  // namespace

// Throws DeliveryError unless `path` is a regular file of at most 16 MiB in which OpenSSL finds a
// certificate. Parsing stops at the first one; later certificates of a bundle are not looked at.
void CheckCertificateFile(const std::string& path) {
  // Larger than any bundle of certificate authorities.
  constexpr off_t kMostBytes = off_t{16} << 20;
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The kind of file is
  // judged afterwards on the open descriptor, so the file checked is the file read.
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) throw DeliveryError(base::SystemErrorText("Unable to read", path, errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    throw DeliveryError(base::SystemErrorText("Unable to read", path, errno));
  }
  const std::string none =
      "\"" + path + "\" holds no certificate (PEM, -----BEGIN CERTIFICATE-----)";
  // The limit also bounds the allocation below and keeps the size within the int that
  // BIO_new_mem_buf takes.
  if (!S_ISREG(st.st_mode) || st.st_size > kMostBytes) throw DeliveryError(none);
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  // A read may give fewer bytes than asked for, so it is repeated until the size is reached. An
  // early end of file leaves `done` smaller, and the text is cut to that.
  while (done < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw DeliveryError(base::SystemErrorText("Unable to read", path, errno));
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  text.resize(done);
  // The BIO reads straight from `text` without copying it, so `text` must stay alive and unchanged
  // until parsing is over.
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  if (!bio) throw DeliveryError("Unable to read \"" + path + "\": out of memory");
  const std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  // The reader's complaints stay out of the next caller's way.
  ERR_clear_error();
  if (!certificate) throw DeliveryError(none);
}

// Each byte of `host` outside the kept set becomes "-", and empty labels vanish: "my host..lan"
// gives "my-host.lan". A host with nothing but dots, or an empty one, gives "localhost". `unique`
// goes in as it is.
std::string MessageId(std::string_view unique, std::string_view host) {
  // Letters, digits and the few marks that host names use, as labels of a dot-atom.
  std::string domain;
  bool label_open = false;
  for (const char c : host) {
    if (c == '.') {
      label_open = false;
      continue;
    }
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    // The dot is written only when the next label starts, which is why leading, doubled and
    // trailing dots leave no trace.
    if (!label_open && !domain.empty()) domain += '.';
    label_open = true;
    domain += kept ? c : '-';
  }
  if (domain.empty()) domain = "localhost";
  return "quarrymint." + std::string(unique) + "@" + domain;
}

// Returns normally only when curl reports success. The checks up front throw before a handle
// exists, so a refused mail opens no connection.
void SendMail(const MailServer& server, const Mail& mail, std::chrono::seconds timeout) {
  CheckMailServerUrl(server.url);
  const std::string host = UrlHost(server.url);
  const bool tls_required = server.tls != kTlsNone;
  if (!tls_required && !IsLoopbackHost(host)) {
    throw DeliveryError("Refused to send mail through " + host +
                        " without TLS: TLS \"none\" is only for a relay on this machine");
  }
  if (mail.to.empty()) throw DeliveryError("The mail has no recipient");
  // Every address is checked again here, whatever checked it when it was stored: the catalogue
  // may have been written by other means since, and a line break in one would add a command to
  // the SMTP dialogue or a line to the header.
  try {
    // An address passes only if parsing gives back exactly the same single text; one that parses
    // into several addresses, or into a different spelling, is refused.
    const std::vector<std::string> sender = ParseAddresses(server.sender);
    if (sender.size() != 1 || sender[0] != server.sender) {
      throw DeliveryError("\"" + server.sender + "\" is not one mail address");
    }
    for (const std::string& address : mail.to) {
      if (ParseAddresses(address) != std::vector<std::string>{address}) {
        throw DeliveryError("\"" + address + "\" is not a mail address");
      }
    }
  } catch (const DeliveryError& e) {
    throw DeliveryError(std::string("Refused to send the mail: ") + e.what());
  }

  Easy easy;
  easy.Set(CURLOPT_URL, server.url, "CURLOPT_URL");
  easy.Set(CURLOPT_PROTOCOLS_STR, std::string("smtp,smtps"), "CURLOPT_PROTOCOLS_STR");
  // CURLUSESSL_ALL makes the transfer fail when the server offers no TLS; it does not fall back to
  // plain text.
  easy.Set(CURLOPT_USE_SSL, tls_required ? long{CURLUSESSL_ALL} : long{CURLUSESSL_NONE},
           "CURLOPT_USE_SSL");
  easy.Set(CURLOPT_SSL_VERIFYPEER, 1L, "CURLOPT_SSL_VERIFYPEER");
  // The value 2 demands that the certificate names the host connected to; VERIFYPEER alone checks
  // only the chain of authorities.
  easy.Set(CURLOPT_SSL_VERIFYHOST, 2L, "CURLOPT_SSL_VERIFYHOST");
  if (!server.ca_file.empty()) easy.Set(CURLOPT_CAINFO, server.ca_file, "CURLOPT_CAINFO");
  // Without a user name neither option is set, and curl does not try to log on.
  if (!server.user.empty()) {
    easy.Set(CURLOPT_USERNAME, server.user, "CURLOPT_USERNAME");
    easy.Set(CURLOPT_PASSWORD, server.password, "CURLOPT_PASSWORD");
  }
  // CURLOPT_TIMEOUT covers the whole transfer, connecting included. Curl reads 0 as no limit here.
  easy.Set(CURLOPT_TIMEOUT, static_cast<long>(timeout.count()), "CURLOPT_TIMEOUT");
  easy.Set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout.count()), "CURLOPT_CONNECTTIMEOUT");
  easy.Set(CURLOPT_MAIL_FROM, "<" + server.sender + ">", "CURLOPT_MAIL_FROM");
  // These are the envelope's recipients, which decide where the mail goes; the To line below is
  // only text for the reader. Curl keeps the list's pointer and makes no copy, so `recipients`,
  // like `headers` and `mime`, must live until Perform returns.
  Slist recipients;
  for (const std::string& address : mail.to) recipients.Append("<" + address + ">");
  easy.Set(CURLOPT_MAIL_RCPT, static_cast<void*>(recipients.get()), "CURLOPT_MAIL_RCPT");

  // The header of the whole message.
  std::string to_line;
  for (const std::string& address : mail.to) to_line += (to_line.empty() ? "" : ", ") + address;
  Slist headers;
  headers.Append("From: " + server.sender);
  headers.Append("To: " + to_line);
  headers.Append("Date: " + MailDate(mail.date));
  headers.Append("Message-ID: <" + mail.message_id + ">");
  headers.Append("Subject: " + HeaderText(mail.subject));
  easy.Set(CURLOPT_HTTPHEADER, static_cast<void*>(headers.get()), "CURLOPT_HTTPHEADER");

  // The finished tree holds the text first and then the files. With an HTML form, the first part
  // is itself a multipart/alternative that holds both forms.
  std::unique_ptr<curl_mime, MimeFree> mime(curl_mime_init(easy.get()));
  if (mime == nullptr) throw DeliveryError("Unable to build the mail: out of memory");
  // The text, alone or with its HTML form as the alternative a mail reader prefers.
  curl_mime* text_parts = mime.get();
  if (!mail.html.empty()) {
    std::unique_ptr<curl_mime, MimeFree> alternative(curl_mime_init(easy.get()));
    if (alternative == nullptr) throw DeliveryError("Unable to build the mail: out of memory");
    text_parts = alternative.get();
    curl_mimepart* both = AddPart(mime.get());
    // Ownership passes only when this call succeeds. If Check throws, `alternative` still frees
    // the tree; once it has passed, release must follow, or the tree would be freed twice.
    Check(curl_mime_subparts(both, alternative.get()), "curl_mime_subparts");
    alternative.release();  // the part owns it now
    Check(curl_mime_type(both, "multipart/alternative"), "curl_mime_type");
  }
  // Plain text goes in before HTML because the forms of a multipart/alternative stand in rising
  // order of preference.
  curl_mimepart* text = AddPart(text_parts);
  Check(curl_mime_data(text, mail.body.data(), mail.body.size()), "curl_mime_data");
  Check(curl_mime_type(text, "text/plain; charset=utf-8"), "curl_mime_type");
  // Quoted-printable keeps the lines short and in ASCII, whatever the length and characters of the
  // text.
  Check(curl_mime_encoder(text, "quoted-printable"), "curl_mime_encoder");
  if (!mail.html.empty()) {
    curl_mimepart* html = AddPart(text_parts);
    Check(curl_mime_data(html, mail.html.data(), mail.html.size()), "curl_mime_data");
    Check(curl_mime_type(html, "text/html; charset=utf-8"), "curl_mime_type");
    Check(curl_mime_encoder(html, "quoted-printable"), "curl_mime_encoder");
  }
  // The pointers lead into `mail`, which outlives the loop, so no content is copied to make this
  // list.
  std::vector<const Attachment*> attachments;
  if (mail.attachment) attachments.push_back(&*mail.attachment);
  for (const Attachment& more : mail.more_attachments) attachments.push_back(&more);
  for (const Attachment* attachment : attachments) {
    curl_mimepart* file = AddPart(mime.get());
    // Curl copies the bytes here. The explicit size lets content with zero bytes through whole.
    Check(curl_mime_data(file, attachment->content.data(), attachment->content.size()),
          "curl_mime_data");
    Check(curl_mime_filename(file, attachment->file_name.c_str()), "curl_mime_filename");
    Check(curl_mime_type(file, AttachmentType(attachment->file_name).c_str()), "curl_mime_type");
    Check(curl_mime_encoder(file, "base64"), "curl_mime_encoder");
  }
  easy.Set(CURLOPT_MIMEPOST, static_cast<void*>(mime.get()), "CURLOPT_MIMEPOST");

  const std::string failure = easy.Perform();
  if (!failure.empty()) {
    std::string words = "Unable to send the mail through " + host + ": " + failure;
    if (easy.CertificateRefused()) {
      words += server.ca_file.empty()
                   ? " (give the certificate authority that vouches for the server with "
                     "\"quarrymint mail set --ca-file FILE\")"
                   : " (check the certificate authority of --ca-file \"" + server.ca_file + "\")";
    }
    // Curl's words may repeat parts of the dialogue with the server, so the password is taken out
    // before the text enters an exception.
    const std::string message = Redact(words, {server.password.view()});
    // The order matters, because a timeout can satisfy both tests. If something had been sent, the
    // mail may have arrived and MaybeDeliveredError must win; a timeout with nothing sent falls
    // through to ServerUnreachableError.
    if (easy.LostAfterSending()) throw MaybeDeliveredError(message);
    if (easy.ServerUnreachable()) throw ServerUnreachableError(message);
    throw DeliveryError(message);
  }
}

// The ending is compared exactly, case included. Every name that ends in neither ".xlsx" nor
// ".csv" gets the last type.
std::string AttachmentType(const std::string& file_name) {
  if (file_name.ends_with(".xlsx")) {
    return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  }
  if (file_name.ends_with(".csv")) return "text/csv; charset=utf-8";
  return "application/vnd.ms-excel";
}

namespace {

// Reads `found` (a file FindRunFile or FindChangesFile judged) for attaching; `path` as the note
// names it.
AttachmentRead ReadFound(const journal::RunFile& found, const std::string& path, const char* what) {
  AttachmentRead read;
  // Sets the note in `read` and returns a copy of it, so a caller can return the result directly.
  auto unreadable = [&read, &path, what](int error) {
    read.note = std::string("The ") + what +
                " could not be attached: " + base::SystemErrorText("Unable to read", path, error);
    return read;
  };
  // A missing file gets the same wording as a failed read, with ENOENT as its reason.
  if (found.state == journal::RunFile::kAbsent) return unreadable(ENOENT);
  if (found.state != journal::RunFile::kOwn) {
    read.note = std::string("The ") + what + " could not be attached: \"" + path + "\" is " +
                (found.state == journal::RunFile::kUnreadable ? "unreadable (" : "refused (") +
                found.reason + ").";
    return read;
  }
  // A file of exactly kMaxAttachmentBytes is still attached. The note states the limit in its own
  // words, so the two must be changed together.
  if (found.bytes > kMaxAttachmentBytes) {
    read.note =
        std::string("The ") + what + " is larger than 10 MB and is not attached. It is at: " + path;
    return read;
  }
  std::string why;
  const base::UniqueFd fd = found.OpenForReading(why);
  if (!fd.valid()) {
    read.note = std::string("The ") + what + " could not be attached: \"" + path +
                "\" is refused (" + why + ").";
    return read;
  }
  // Filled apart from `read` and moved in at the end, so a read error halfway returns the note
  // without a partial attachment.
  Attachment attachment;
  attachment.file_name = found.name;
  attachment.content.resize(static_cast<size_t>(found.bytes));
  size_t done = 0;
  // Reads at most the size found earlier: bytes added since then are left out. If 1000 bytes were
  // expected and the file ends after 600, the 600 are attached.
  while (done < attachment.content.size()) {
    const ssize_t got =
        ::read(fd.get(), attachment.content.data() + done, attachment.content.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return unreadable(errno);
    if (got == 0) break;  // the file shrank since fstat
    done += static_cast<size_t>(got);
  }
  attachment.content.resize(done);
  read.attachment = std::move(attachment);
  return read;
}

}  // namespace

// An empty `run.file` is answered here with a note of its own, before any search for the file.
AttachmentRead ReadAttachment(const journal::RunRecord& run) {
  if (run.file.empty()) {
    AttachmentRead read;
    read.note = "The run left no result file to attach.";
    return read;
  }
  return ReadFound(journal::FindRunFile(run), run.file, "result file");
}

// As ReadAttachment, but the file is identified by task, path and size instead of a run record,
// and an empty `file` gets no special answer here.
AttachmentRead ReadChangesAttachment(int64_t task_id, const std::string& file, int64_t bytes) {
  AttachmentRead read =
      ReadFound(journal::FindChangesFile(task_id, file, bytes), file, "file of the added rows");
  return read;
}

}  // namespace quarrymint::delivery

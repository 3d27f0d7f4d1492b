#include "tests/support/https_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace korvane::testing {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using asio::ip::tcp;

// --- certificates made with OpenSSL's API ---

struct KeyFree {
  // Deleters so that unique_ptr releases OpenSSL objects with OpenSSL's own free functions.
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Any failure while making certificates throws, so the server is never built with a half-made
// certificate.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

// A context without a config database: values such as "hash" and "keyid:always" are worked out
// from the issuer and subject set here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `subject_key`, named `common_name`, signed by `issuer_key` (self-signed when
// `issuer` is null).
Cert make_cert(EVP_PKEY* subject_key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial,
               bool authority) {
  Cert cert(X509_new());
  check(cert != nullptr, "new");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago to a day ahead, so a small clock difference does not make the
  // certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  // For a self-signed certificate the issuer name is read from its own subject, which is why the
  // CN is set first.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (authority) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The authority's subject key identifier is what the server certificate's "keyid:always"
    // authority key identifier copies.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "sign");
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The bytes are copied out of the memory BIO before BIO_free releases them.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // The private key is written unencrypted, with no cipher or password.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// Reason phrases for the statuses the tests script; any other status gets the placeholder
// "Status".
std::string reason_of(unsigned status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

struct HttpsServer::Impl {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::string ca_path;
  std::thread thread;

  mutable std::mutex mutex;
  std::map<std::string, HttpsAnswer> answers;
  std::vector<HttpsRequest> requests;

  Impl() {
    Key ca_key = make_key();
    Cert ca = make_cert(ca_key.get(), "Korvane test authority", nullptr, ca_key.get(), 1, true);
    Key server_key = make_key();
    Cert server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false);

    // mkstemp creates the file under a unique name; the descriptor is closed and the file is then
    // rewritten by path.
    char path[] = "/tmp/korvane-test-ca-XXXXXX";
    int fd = ::mkstemp(path);
    check(fd >= 0, "CA file");
    ::close(fd);
    ca_path = path;
    std::ofstream(ca_path) << pem_of(ca.get());

    const std::string cert_pem = pem_of(server.get()), key_pem = pem_of(server_key.get());
    // The server's certificate and key are loaded from memory, so only the authority reaches the
    // disk.
    tls.use_certificate_chain(asio::buffer(cert_pem));
    tls.use_private_key(asio::buffer(key_pem), ssl::context::pem);

    // Port 0 lets the system choose a free port; port() reads the chosen one back from the
    // acceptor.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    // The accept loop is queued before run() starts, so run() has work and does not return at
    // once.
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  ~Impl() {
    // stop() makes run() return, abandoning every pending coroutine, stalled connections included.
    io.stop();
    if (thread.joinable()) thread.join();
    std::remove(ca_path.c_str());
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  // One connection: the handshake, one request, its scripted answer, a clean close. Errors (a
  // client that gave up) just end the connection.
  asio::awaitable<void> serve(tcp::socket socket) {
    auto token = asio::as_tuple(asio::use_awaitable);
    ssl::stream<tcp::socket> stream(std::move(socket), tls);
    if (auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, token); ec) co_return;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    if (auto [ec, n] = co_await http::async_read(stream, buffer, request, token); ec) co_return;

    // Unscripted targets get this 404; lookup is by the exact target, query text included.
    HttpsAnswer answer{.status = 404, .body = "not found"};
    {
      std::lock_guard lock(mutex);
      // The request is recorded even when it gets the 404, in arrival order.
      requests.push_back({std::string(request.method_string()), std::string(request.target()),
                          std::string(request[http::field::user_agent]), std::string(request[http::field::accept])});
      if (auto it = answers.find(std::string(request.target())); it != answers.end()) answer = it->second;
    }

    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_of(answer.status) + "\r\n";
    if (!answer.no_length)
      head += "Content-Length: " + answer.length_text.value_or(std::to_string(answer.body.size())) + "\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head), token); ec) co_return;

    // The smallest limit wins: a 100-byte body with cut_after 40 sends 40 bytes, then closes.
    const size_t total = std::min({answer.body.size(), answer.cut_after.value_or(answer.body.size()),
                                   answer.stall_after.value_or(answer.body.size())});
    asio::steady_timer timer(io);
    for (size_t sent = 0; sent < total;) {
      // The pause comes before every piece, the first included: 40000 bytes at the default size go
      // as 16384, 16384 and 7232.
      if (answer.piece_delay.count() > 0) {
        timer.expires_after(answer.piece_delay);
        if (auto [ec] = co_await timer.async_wait(token); ec) co_return;
      }
      const size_t n = std::min(answer.piece_size, total - sent);
      if (auto [ec, w] = co_await asio::async_write(stream, asio::buffer(answer.body.data() + sent, n), token); ec)
        co_return;
      sent += n;
    }
    // A stalled answer never shuts down; this read ends only when the client closes or the
    // io_context stops.
    if (answer.stall_after) {
      // Silence until the client closes (the read then fails) or the server stops.
      char byte;
      co_await stream.async_read_some(asio::buffer(&byte, 1), token);
      co_return;
    }
    // A TLS shutdown sends close_notify, so a cut body ends as a clean close rather than a reset.
    co_await stream.async_shutdown(token);
  }
};

// Impl has bound and is listening when this returns, so port() and url() are usable at once.
HttpsServer::HttpsServer() : impl_(std::make_unique<Impl>()) {}
HttpsServer::~HttpsServer() = default;

void HttpsServer::answer(std::string path, HttpsAnswer answer) {
  std::lock_guard lock(impl_->mutex);
  // A later answer for the same path replaces the earlier one; the lock guards against a serve
  // coroutine reading the map.
  impl_->answers[std::move(path)] = std::move(answer);
}

std::string HttpsServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

uint16_t HttpsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

const std::string& HttpsServer::ca_file() const { return impl_->ca_path; }

std::vector<HttpsRequest> HttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy is returned under the lock, so the caller never reads while the server thread appends.
  return impl_->requests;
}

}  // namespace korvane::testing

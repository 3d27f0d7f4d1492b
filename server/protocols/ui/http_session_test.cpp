// The lifetime of an HTTP session whose answer is still being built when its io_context goes away (the server
// shutting down while a file is read from a slow disk).
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/protocols/ui/sessions.h"
#include "server/protocols/ui/ui_port_test_support.h"

namespace korvane::protocols::ui::testing {
namespace {

TEST(HttpSessionLifetime, AnswerFinishedAfterTheContextBeganToGoIsSafe) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  auto io = std::make_unique<net::io_context>();
  tcp::acceptor acceptor(*io, {net::ip::make_address_v4("127.0.0.1"), 0});
  tcp::socket client(*io);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  {
    auto parts = new_ui_hub<TestCommand>(io->get_executor(), std::nullopt, decode_test_command);
    detail::run_http_session(std::move(server), "127.0.0.1:1", parts.hub, "GET / HTTP/1.1\r\n\r\n",
                             [&](const std::optional<std::filesystem::path>&, std::string_view) {
                               entered.set_value();
                               released.wait();
                               return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                             });
  }  // the session now holds the last reference to the hub and its command channel
  entered.get_future().wait();

  // The context goes while the answer is held; the answer is released only once the context is gone or is
  // seen waiting for it, so without the ordering the session's end would touch freed memory every time.
  auto destroyed = std::async(std::launch::async, [&] {
    client.close();
    acceptor.close();
    io.reset();
  });
  const bool gone_at_once = destroyed.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
  EXPECT_FALSE(gone_at_once) << "the context must wait for the blocking work it handed out";
  release.set_value();
  destroyed.get();
}

}  // namespace
}  // namespace korvane::protocols::ui::testing

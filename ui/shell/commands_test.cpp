/*
 * Checks the command table through a helper that gathers every answer into a vector, so each
 * expectation also proves how many times a handler replied.
 */
#include "ui/shell/commands.h"

#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace korvane::shell {
namespace {

using Answers = std::vector<CommandResult>;
// A one-element vector: comparing against it fails when a command answered zero times or twice.
Answers ok(nlohmann::json v) { return {CommandResult(std::move(v))}; }
Answers rejected(nlohmann::json v) { return {CommandResult(std::unexpected(std::move(v)))}; }

std::vector<CommandResult> call(const CommandTable& table, std::string_view name, nlohmann::json args = {}) {
  std::vector<CommandResult> answers;
  table.invoke(name, args, [&](CommandResult r) { answers.push_back(std::move(r)); });
  return answers;
}

TEST(CommandTable, RoutesByExactNameAndAnswersOnce) {
  CommandTable table;
  table.add_sync("update_status", [](const nlohmann::json&) -> CommandResult {
    return nlohmann::json{{"phase", "idle"}};
  });
  table.add_sync("open_downloads",
                 [](const nlohmann::json&) -> CommandResult { return std::unexpected(nlohmann::json("no browser")); });
  table.add_sync("throws", [](const nlohmann::json&) -> CommandResult { throw std::runtime_error("boom"); });
  std::function<void()> pending;
  // Stores the reply instead of answering, so the test decides when the answer arrives; args and
  // reply are copied into pending.
  table.add("later", [&](const nlohmann::json& args, CommandReply reply) { pending = [=] { reply(args); }; });

  EXPECT_EQ(call(table, "update_status"), ok({{"phase", "idle"}}));
  EXPECT_EQ(call(table, "open_downloads"), rejected("no browser"));
  // The runtime_error's message becomes the rejection because invoke catches std::exception.
  EXPECT_EQ(call(table, "throws"), rejected("boom"));
  // Letter case, a trailing space and the empty name all miss, since the lookup is exact.
  for (std::string_view unknown : {"Update_Status", "update_status ", "", "nope"})
    EXPECT_EQ(call(table, unknown), rejected(fmt::format("Command {} not found", unknown)));

  // An asynchronous command answers after `invoke` returned.
  std::vector<CommandResult> answers;
  table.invoke("later", {{"rollback", true}}, [&](CommandResult r) { answers.push_back(std::move(r)); });
  EXPECT_TRUE(answers.empty());
  pending();
  EXPECT_EQ(answers, ok({{"rollback", true}}));

  // A later registration replaces the earlier one.
  table.add_sync("update_status", [](const nlohmann::json&) -> CommandResult { return 2; });
  // The second add_sync under the same name overwrote the map entry, so the earlier status object
  // is gone.
  EXPECT_EQ(call(table, "update_status"), ok(2));
}

}  // namespace
}  // namespace korvane::shell

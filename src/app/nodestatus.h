// The Node.js section of status: which node the bot in a folder runs under, what it needs and
// whether that node meets it.
#pragma once

#include <optional>
#include <string>
#include <vector>

/// What status tells about the bot's Node.js.
struct NodeStatus {
  std::optional<std::string> version;  ///< what node --version said, without "v"
  std::string path;                    ///< the node that runs the bot; empty when none is found
  bool isPrivate = false;              ///< a runtime of the bot's own, not the system's
  std::optional<std::vector<std::string>> required;  ///< nullopt: not known
  std::optional<bool> satisfied;       ///< nullopt: the version or the need is not known
  std::optional<std::string> refused;  ///< why the kept runtime may not run (nor is asked)
};

/// Reads the choice kept in dir and asks that node for its version, unless it is refused.
NodeStatus gatherNodeStatus(const std::string& dir);
/// The rows of the status box: "Node.js: <version> (<path>)" and what the bot needs.
std::vector<std::string> nodeStatusLines(const NodeStatus& node);
/// The "node" object of status --json: version, path, private, refused, required, satisfied.
std::string nodeStatusJson(const NodeStatus& node);

// What Node.js a bot needs: the engines ranges of its package.json and of the newest version of
// each direct dependency that it allows, as npm reports them, and the releases on offer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "install/noderange.h"
#include "tui/form.h"

/// The parts of a package.json that tell which Node.js it needs.
struct botManifest {
  std::string engine;  ///< engines.node, or ""
  std::vector<std::pair<std::string, std::string>>
      dependencies;  ///< name and wanted range, in order
};
/// A manifest, or why the text is none.
struct ManifestRead {
  botManifest manifest;
  std::optional<std::string> error;
};
ManifestRead parseManifest(std::string_view packageJson);

/// The argument that names a dependency to `npm view` ("name@range", "name" for an empty range,
/// the target of an "npm:" alias); nullopt for one that npm does not take from the registry
/// (git, a URL, a file or folder, a GitHub shorthand) or whose name npm would not publish.
std::optional<std::string> registryArgument(std::string_view name, std::string_view wanted);
/// engines.node of the newest version in the answer of `npm view <name@range> version engines
/// --json` (one object, a bare version, or an array of them); "" when it declares none; nullopt
/// when the answer cannot be read.
std::optional<std::string> newestEngine(std::string_view viewJson);
/// The versions in the answer of `npm view <name> versions --json`; nullopt when unreadable.
std::optional<std::vector<std::string>> parseVersionList(std::string_view json);
/// The architecture in the name of Node.js's npm package for uname's machine (x86_64 is x64,
/// aarch64 arm64; armv7l, ppc64le, s390x as they are); nullopt where none is published.
std::optional<std::string> nodeArch(std::string_view machine);
/// The ranges without repeats, joined by ", ".
std::string rangesText(const std::vector<std::string>& ranges);

/// What the bot needs, as far as it could be found.
struct nodeNeed {
  std::vector<std::string> ranges;     ///< without repeats; empty: any Node.js will do
  std::optional<std::string> unknown;  ///< why the ranges cannot be known
};
/// Reads dir/package.json and asks npm about each dependency, all within limit.
nodeNeed findNodeNeed(const std::string& dir, std::chrono::milliseconds limit,
                      const platform::ProgressSink& sink);
/// The releases of node-linux-<arch> that npm lists, or why there are none.
struct releaseList {
  std::vector<std::string> versions;
  std::optional<std::string> error;
};
releaseList findNodeReleases(std::string_view arch, std::chrono::milliseconds limit,
                             const platform::ProgressSink& sink);
/// The version `node --version` prints for the node first on PATH (with bin first, that one's);
/// nullopt when there is none or it answers something else.
std::optional<SemVer> nodeVersionAt(const std::optional<std::string>& bin = std::nullopt);
/// uname's machine name.
std::string machineName();

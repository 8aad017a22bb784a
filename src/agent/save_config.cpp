/*
 * Creates the file's missing parent directory, then hands over to the configuration's own Save;
 * whichever step fails first gives the result.
 */
#include "agent/save_config.hpp"

#include "platform/files.hpp"

namespace ostvane::agent {

Status saveConfig(const config::Config& cfg, const std::string& path) {
  const std::string directory = files::dirName(path);
  if (!files::exists(directory)) {
    if (auto made = files::makeDirs(directory, 0755); !made) return wrap("failed to write config", made.error());
  }
  return cfg.Save(path);
}

}  // namespace ostvane::agent

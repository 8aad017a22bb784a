#pragma once
// The server's "scan_updates" command: every available scanner in turn, one command log
// summarising the scan, then one updates report when anything was found.

#include <string>

#include "client/client.hpp"
#include "config/config.hpp"
#include "platform/error.hpp"
#include "platform/time.hpp"
#include "scanner/apt.hpp"
#include "scanner/dnf.hpp"
#include "scanner/docker.hpp"

namespace ostvane::agent {

// docker is null when the container scanner could not be made; it then counts as not available.
// The updates report is stamped with the clock's reading.
Status handleScanUpdates(client::Client& apiClient, config::Config& cfg, scanner::APTScanner& apt,
                         scanner::DNFScanner& dnf, scanner::DockerScanner* docker,
                         const std::string& commandID, const WallClock& clock);

}  // namespace ostvane::agent

/*
 * Turns the configuration record into JSON text and back. encodeConfig walks the record in a fixed
 * order through one writer, and decodeConfig looks the same keys up in a parsed document. The two
 * lists of key strings are kept by hand, so a field added on one side has to be added on the
 * other, or its value is lost on the next save and load. Errors while reading fields stay in the
 * reader, which is tested once at the end.
 */
#include "config/file_format.hpp"

#include "platform/json.hpp"

namespace ostvane::config {
namespace {

// Both durations go out as a plain count of nanoseconds, so a 30 second timeout is written as
// 30000000000. All four keys are written even at zero, unlike the texts that omitEmpty leaves out.
void writeNetwork(json::Writer& w, const NetworkConfig& network) {
  w.beginObject();
  w.key("timeout").integer(network.Timeout);
  w.key("retry_count").integer(network.RetryCount);
  w.key("retry_delay").integer(network.RetryDelay);
  w.key("max_idle_conn").integer(network.MaxIdleConn);
  w.endObject();
}

void writeProxy(json::Writer& w, const ProxyConfig& proxy) {
  w.beginObject();
  w.key("enabled").boolean(proxy.Enabled);
  w.omitEmpty("http", proxy.HTTP);
  w.omitEmpty("https", proxy.HTTPS);
  w.omitEmpty("no_proxy", proxy.NoProxy);
  w.omitEmpty("username", proxy.Username);
  w.omitEmpty("password", proxy.Password);
  w.endObject();
}

void writeTLS(json::Writer& w, const TLSConfig& tls) {
  w.beginObject();
  w.key("insecure_skip_verify").boolean(tls.InsecureSkipVerify);
  w.omitEmpty("cert_file", tls.CertFile);
  w.omitEmpty("key_file", tls.KeyFile);
  w.omitEmpty("ca_file", tls.CAFile);
  w.endObject();
}

void writeLogging(json::Writer& w, const LoggingConfig& logging) {
  w.beginObject();
  w.key("level").string(logging.Level);
  w.omitEmpty("file", logging.File);
  w.key("max_size").integer(logging.MaxSize);
  w.key("max_backups").integer(logging.MaxBackups);
  w.key("max_age").integer(logging.MaxAge);
  w.endObject();
}

// Reads one nested object into its record; a failure inside fails the whole file.
template <class Record, class ReadFields>
void readNested(json::ObjectReader& outer, std::string_view key, Record& record, ReadFields readFields) {
  // A key that is not there leaves the record as it was. The second test keeps an earlier error:
  // once the outer reader has failed, nothing more is read into the record.
  const json::Document* value = outer.find(key);
  if (value == nullptr || !outer.ok()) return;
  json::ObjectReader inner(*value);
  readFields(inner, record);
  // The inner reader holds its own error and decodeConfig tests the outer one alone, so without
  // this copy a wrong type inside "proxy" would go unnoticed.
  if (!inner.ok()) outer.fail(inner.error());
}

// An optional setting, written only when given.
void writeSetting(json::Writer& w, std::string_view key, const std::optional<std::int64_t>& value) {
  // The test is for presence and not for value: a setting given as 0 is written as 0 and read back
  // as given, so validateConfig can still refuse it.
  if (value) w.key(key).integer(*value);
}

// An optional setting: absent or null, it stays unset and its default applies.
void readSetting(json::ObjectReader& r, std::string_view key, std::optional<std::int64_t>& out) {
  if (r.find(key) == nullptr) return;
  // The number is read into a local first, because assigning to the optional is what marks the
  // setting as given. A wrong type therefore leaves it unset instead of holding 0.
  std::int64_t number = 0;
  r.read(key, number);
  if (r.ok()) out = number;
}

}  // namespace

Result<std::string> encodeConfig(const Config& c) {
  json::Writer w(json::Writer::Style::indented);
  w.beginObject();
  w.key("server_url").string(c.ServerURL);
  w.omitEmpty("registration_token", c.RegistrationToken);
  w.key("agent_id").uuid(c.AgentID);
  w.key("token").string(c.Token);
  w.key("refresh_token").string(c.RefreshToken);
  w.key("check_in_interval").integer(c.CheckInInterval);
  writeSetting(w, "host_program_timeout", c.HostProgramTimeout);
  writeSetting(w, "scan_timeout", c.ScanTimeout);
  w.key("rapid_polling_enabled").boolean(c.RapidPollingEnabled);
  w.key("rapid_polling_until").time(c.RapidPollingUntil);
  w.key("network");
  writeNetwork(w, c.Network);
  w.key("proxy");
  writeProxy(w, c.Proxy);
  w.key("tls");
  writeTLS(w, c.TLS);
  w.key("logging");
  writeLogging(w, c.Logging);
  w.omitEmpty("tags", c.Tags);
  w.omitEmpty("metadata", c.Metadata);
  w.omitEmpty("display_name", c.DisplayName);
  w.omitEmpty("organization", c.Organization);
  writeSetting(w, "outbox_max_reports", c.OutboxMaxReports);
  writeSetting(w, "outbox_max_bytes", c.OutboxMaxBytes);
  writeSetting(w, "apt_lock_timeout", c.APTLockTimeout);
  w.endObject();
  return w.finish();
}

Result<Config> decodeConfig(std::string_view text) {
  auto document = json::parseFirst(text);
  if (!document) return document.error();
  // Starts from an empty record and not from getDefaultConfig, so that mergeConfig can tell what
  // the file gave from what it left out.
  Config c;
  json::ObjectReader r(*document);
  r.read("server_url", c.ServerURL);
  r.read("registration_token", c.RegistrationToken);
  r.read("agent_id", c.AgentID);
  r.read("token", c.Token);
  r.read("refresh_token", c.RefreshToken);
  r.read("check_in_interval", c.CheckInInterval);
  readSetting(r, "host_program_timeout", c.HostProgramTimeout);
  readSetting(r, "scan_timeout", c.ScanTimeout);
  r.read("rapid_polling_enabled", c.RapidPollingEnabled);
  r.read("rapid_polling_until", c.RapidPollingUntil);
  readNested(r, "network", c.Network, [](json::ObjectReader& n, NetworkConfig& network) {
    n.readDuration("timeout", network.Timeout);
    n.read("retry_count", network.RetryCount);
    n.readDuration("retry_delay", network.RetryDelay);
    n.read("max_idle_conn", network.MaxIdleConn);
  });
  readNested(r, "proxy", c.Proxy, [](json::ObjectReader& p, ProxyConfig& proxy) {
    p.read("enabled", proxy.Enabled);
    p.read("http", proxy.HTTP);
    p.read("https", proxy.HTTPS);
    p.read("no_proxy", proxy.NoProxy);
    p.read("username", proxy.Username);
    p.read("password", proxy.Password);
  });
  readNested(r, "tls", c.TLS, [](json::ObjectReader& t, TLSConfig& tls) {
    t.read("insecure_skip_verify", tls.InsecureSkipVerify);
    t.read("cert_file", tls.CertFile);
    t.read("key_file", tls.KeyFile);
    t.read("ca_file", tls.CAFile);
  });
  readNested(r, "logging", c.Logging, [](json::ObjectReader& l, LoggingConfig& logging) {
    l.read("level", logging.Level);
    l.read("file", logging.File);
    l.read("max_size", logging.MaxSize);
    l.read("max_backups", logging.MaxBackups);
    l.read("max_age", logging.MaxAge);
  });
  r.read("tags", c.Tags);
  r.read("metadata", c.Metadata);
  r.read("display_name", c.DisplayName);
  r.read("organization", c.Organization);
  readSetting(r, "outbox_max_reports", c.OutboxMaxReports);
  readSetting(r, "outbox_max_bytes", c.OutboxMaxBytes);
  readSetting(r, "apt_lock_timeout", c.APTLockTimeout);
  // One test covers all the reads above, the nested ones included. A single bad field discards the
  // record, so a caller gets a fully read one or an error.
  if (!r.ok()) return r.error();
  return c;
}

}  // namespace ostvane::config

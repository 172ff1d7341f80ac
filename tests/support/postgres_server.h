// A throwaway PostgreSQL server for the tests, of the Debian package's
// programs: initdb into a fresh folder under /tmp, the server listening on a
// socket in that folder only (no TCP port), run as nobody when the tests run
// as root (the server refuses root), its superuser "quorvan" let in without
// a password. Each waits for a state (pg_ctl -w: the server ready, stopped,
// promoted), never for a time.
//
// A watchdog started with the first server stops every server left and
// removes their folders when the test program ends, however it ends: a
// test that crashes or is killed leaves no server running.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quorvan::testing {

class PostgresServer final {
 public:
  // A new server, started. Throws std::runtime_error with what the failing
  // program said (say, PostgreSQL's server programs missing).
  static std::unique_ptr<PostgresServer> start();
  // A standby of this server (pg_basebackup -R), started and replaying it.
  // Commits on this server wait for it only in a session that asks for
  // synchronous_commit=remote_apply (remoteApplyOption()).
  std::unique_ptr<PostgresServer> startStandby() const;

  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;
  // Stops the server (immediate) and removes its folder.
  ~PostgresServer();

  // "host=SOCKET_FOLDER port=5432 user=quorvan dbname=DATABASE".
  std::string conninfo(std::string_view database = "postgres") const;
  // The folder of the server's socket: the "host" its clients name.
  const std::string& socketFolder() const { return socket_; }
  // pg_ctl stop -m MODE ("fast", "immediate").
  void stop(std::string_view mode);
  // Starts the server again after stop().
  void restart();
  // pg_ctl promote: a standby becomes a primary that takes changes.
  void promote();
  // The server's log, for a failure's message.
  std::string log() const;

 private:
  explicit PostgresServer(std::string folder);
  void startServer();
  std::string folder_, data_, socket_;
  bool running_ = false;
};

// A connection option that makes every commit of the session wait until the
// server's standbys have applied it: what a test then reads on a standby is
// there.
inline constexpr std::string_view kRemoteApply = " options='-c synchronous_commit=remote_apply'";

}  // namespace quorvan::testing

// SPDX-License-Identifier: GPL-2.0-or-later
// A database of its own for a test, made on the PostgreSQL that
// with_postgres.sh started (FLOKSI_HALL_TEST_POSTGRES) and dropped after it.
#pragma once

#include <libpq-fe.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace hall_test {

// The URL of the test server's own database, or nullopt when no server was started.
inline std::optional<std::string> TestPostgresUrl() {
  const char* url = std::getenv("FLOKSI_HALL_TEST_POSTGRES");
  if (!url || !*url) return std::nullopt;
  return std::string(url);
}

// Runs SQL of the test's own making (no values from outside) on `url`.
inline void RunOn(const std::string& url, const std::string& sql) {
  PGconn* conn = PQconnectdb(url.c_str());
  std::string error;
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    PGresult* r = PQexec(conn, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) error = PQresultErrorMessage(r);
    PQclear(r);
  }
  PQfinish(conn);
  if (!error.empty()) throw std::runtime_error(sql + ": " + error);
}

struct TestDatabase {
  std::string admin;  // the server's own database, where this one is made and dropped
  std::string name;
  std::string url;
  explicit TestDatabase(std::string admin_url) : admin(std::move(admin_url)) {
    unsigned char raw[8];
    RAND_bytes(raw, sizeof raw);
    name = "hall_test_";
    char two[3];
    for (unsigned char b : raw) {
      std::snprintf(two, sizeof two, "%02x", b);
      name += two;
    }
    RunOn(admin, "CREATE DATABASE " + name);
    // "postgresql://USER@/postgres?host=DIR": the same server, this database.
    const std::string from = "/postgres?";
    url = admin;
    url.replace(url.find(from), from.size(), "/" + name + "?");
  }
  ~TestDatabase() {
    try {
      RunOn(admin, "DROP DATABASE " + name + " WITH (FORCE)");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
    }
  }
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;
  // As if the server had gone away under every connection to this database.
  void DropConnections() const {
    RunOn(admin, "SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE datname = '" + name + "'");
  }
};

}  // namespace hall_test

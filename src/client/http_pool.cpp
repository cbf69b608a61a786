// The connections kept for the rest of the run: one curl share handle per origin (with the proxy
// and the private authorities the connections were made with), holding that origin's open
// connections, its resolved names and its TLS sessions. A connection is only ever found again by a
// request to the same origin through the same proxy, so a credential never rides on a connection
// made for another, and a proxy tunnel is never handed to another origin. Requests run on several
// threads at once (the fetch-ahead of sync and migrate), so every share is locked by curl through
// the lock functions here.
#include <curl/curl.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/http_hop.h"

namespace tarrow::client::transport {
namespace {

struct Pool {
  CURLSH* share = nullptr;
  // One lock for each kind of data curl shares (and for the share itself).
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void lockData(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Pool*>(user)->locks.at(static_cast<size_t>(data)).lock();
}

void unlockData(CURL*, curl_lock_data data, void* user) {
  static_cast<Pool*>(user)->locks.at(static_cast<size_t>(data)).unlock();
}

// nullptr when curl cannot make or set up the share; the request then goes without one.
CURLSH* makeShare(Pool& pool) {
  CURLSH* share = curl_share_init();
  if (share == nullptr) return nullptr;
  const bool set =
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockData) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockData) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_USERDATA, &pool) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  if (!set) {
    curl_share_cleanup(share);
    return nullptr;
  }
  return share;
}

}  // namespace

CURLSH* shareFor(const std::string& key) {
  static std::mutex mu;
  // Kept to the end of the process: the connections in them serve every later request, and
  // the process's exit closes them.
  static auto* pools = new std::map<std::string, std::unique_ptr<Pool>>();
  std::lock_guard<std::mutex> lock(mu);
  std::unique_ptr<Pool>& pool = (*pools)[key];
  if (!pool) {
    pool = std::make_unique<Pool>();
    pool->share = makeShare(*pool);
  }
  return pool->share;
}

}  // namespace tarrow::client::transport

// A fake UPnP Internet gateway device: an SSDP responder on 239.255.255.250:1900 and a small HTTP
// server with the device description and the WANIPConnection SOAP actions the engine's library
// uses (GetStatusInfo, GetExternalIPAddress, AddPortMapping, DeletePortMapping,
// GetGenericPortMappingEntry). Runs on a thread of its own.
//
//   engine                                   device (ip, HTTP port)
//   M-SEARCH * (ST: a device or service) --> 200 OK, LOCATION: http://ip:port/rootDesc.xml
//   GET /rootDesc.xml ---------------------> the IGD description (WANIPConnection at /ctl/IPConn)
//   POST /ctl/IPConn (SOAP) ---------------> the action's answer, or a UPnP fault
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "peer_net.h"

namespace peer {

struct IgdKnobs {
  uint32_t ip = Ipv4("127.0.0.31");
  // The interface address on which SSDP multicast is joined (the address the searches arrive on).
  uint32_t multicast_if = Ipv4("127.0.0.1");
  std::string external_ip = "11.77.0.1";
  // Search targets answered (others are ignored, as a device without them would).
  std::set<std::string> answered_types{"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                       "urn:schemas-upnp-org:service:WANIPConnection:1"};
  // External ports whose AddPortMapping is refused with 718 (conflict).
  std::set<int> refused_ports;
};

struct IgdMapping {
  int external_port = 0;
  std::string protocol;
  int internal_port = 0;
  std::string client;
  std::string description;
  std::string lease;
};

class FakeIgd {
 public:
  explicit FakeIgd(IgdKnobs knobs = {});
  ~FakeIgd();
  bool Start();
  void Stop();

  std::string location() const;
  // SOAP action names in arrival order, and how many HTTP requests of any kind came.
  std::vector<std::string> actions() const;
  int http_requests() const;
  int searches() const;
  // The MX header of each search, in arrival order.
  std::vector<std::string> search_mx() const;
  std::vector<IgdMapping> mappings() const;
  void set_refused_ports(std::set<int> ports);

 private:
  void Run();
  void ServeHttp(int fd);
  std::string Soap(const std::string &action, const std::string &body, int *status);

  IgdKnobs knobs_;
  int ssdp_fd_ = -1;
  int http_fd_ = -1;
  uint16_t http_port_ = 0;
  UdpSocket reply_;
  Waker waker_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> actions_;
  int http_requests_ = 0;
  int searches_ = 0;
  std::vector<std::string> search_mx_;
  std::vector<IgdMapping> mappings_;
};

}  // namespace peer

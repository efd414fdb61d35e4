/*
 * Plays a UPnP internet gateway for tests. It answers SSDP M-SEARCH datagrams on UDP 1900 with a
 * LOCATION naming its own HTTP server, serves a fixed device description to any GET, and handles a
 * few WANIPConnection SOAP actions against an in-memory list of mappings. Start opens the sockets
 * and one thread running Run, which polls both sockets and serves each HTTP connection inline. The
 * search count, MX values, action log, request count and mappings are shared with the test's
 * accessors under mutex_. Stop wakes and joins that thread, then closes the sockets.
 */
#include "fake_igd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace peer {
namespace {

constexpr const char *kIpConnType = "urn:schemas-upnp-org:service:WANIPConnection:1";

// Finds only a literal "<name>" with no attributes, and returns the text up to the first matching
// close tag. For example, "<a>5</a>" with "a" gives "5". Empty when either tag is missing.
std::string Tag(const std::string &body, const std::string &name) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  const size_t a = body.find(open);
  if (a == std::string::npos) return "";
  const size_t b = body.find(close, a + open.size());
  if (b == std::string::npos) return "";
  return body.substr(a + open.size(), b - a - open.size());
}

// The search runs on a lowercased copy and looks for the name right after a newline, so it is
// case-insensitive and never matches the request line. Offsets found in the copy index the
// original, which has the same length. For "M-SEARCH * HTTP/1.1\r\nst:  ssdp:all\r\n" with "ST"
// the result is "ssdp:all", with leading spaces skipped.
std::string HttpHeader(const std::string &head, const std::string &name) {
  std::string lower = head;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string key = "\n" + name + ":";
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  const size_t a = lower.find(key);
  if (a == std::string::npos) return "";
  size_t s = a + key.size();
  const size_t e = head.find("\r\n", s);
  while (s < head.size() && head[s] == ' ') ++s;
  return head.substr(s, e == std::string::npos ? std::string::npos : e - s);
}

std::string Envelope(const std::string &inner) {
  return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
         inner + "</s:Body></s:Envelope>\r\n";
}

// The caller also sets HTTP status 500 to go with every fault built here.
std::string SoapFault(int code, const char *text) {
  return Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                  "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                  std::to_string(code) + "</errorCode><errorDescription>" + text +
                  "</errorDescription></UPnPError></detail></s:Fault>");
}

// The reply element is the action name plus "Response" in the WANIPConnection namespace, holding
// the given output arguments.
std::string Response(const std::string &action, const std::string &args) {
  return Envelope("<u:" + action + "Response xmlns:u=\"" + kIpConnType + "\">" + args + "</u:" + action +
                  "Response>");
}

}  // namespace

FakeIgd::FakeIgd(IgdKnobs knobs) : knobs_(std::move(knobs)) {}

FakeIgd::~FakeIgd() { Stop(); }

bool FakeIgd::Start() {
  ssdp_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (ssdp_fd_ < 0) return false;
  int on = 1;
  setsockopt(ssdp_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // SO_REUSEPORT lets this socket share port 1900 with other SSDP listeners on the host.
  setsockopt(ssdp_fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(1900);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // The socket is bound to the wildcard address because searches are addressed to the multicast
  // group, not to knobs_.ip. When Start fails partway, the sockets already opened stay open until
  // Stop or the destructor closes them.
  if (bind(ssdp_fd_, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) return false;
  ip_mreq m{};
  inet_pton(AF_INET, "239.255.255.250", &m.imr_multiaddr);
  // Group membership is joined on the interface knobs_.multicast_if.
  m.imr_interface.s_addr = knobs_.multicast_if;
  if (setsockopt(ssdp_fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) return false;

  http_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (http_fd_ < 0) return false;
  setsockopt(http_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in h{};
  h.sin_family = AF_INET;
  h.sin_addr.s_addr = knobs_.ip;
  if (bind(http_fd_, reinterpret_cast<sockaddr *>(&h), sizeof h) != 0 || listen(http_fd_, 8) != 0) return false;
  socklen_t hl = sizeof h;
  getsockname(http_fd_, reinterpret_cast<sockaddr *>(&h), &hl);
  // The port the system picked is kept for location() and for the description's URLBase.
  http_port_ = ntohs(h.sin_port);
  // SSDP answers go out through this socket, bound at knobs_.ip, so their source address is the
  // gateway's own.
  if (!reply_.Bind(Endpoint{knobs_.ip, 0})) return false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void FakeIgd::Stop() {
  // The thread is joined only if it was started, but the sockets are closed either way, so this
  // also cleans up after a failed Start.
  if (running_.exchange(false)) {
    waker_.Wake();
    if (thread_.joinable()) thread_.join();
  }
  if (ssdp_fd_ >= 0) close(ssdp_fd_);
  if (http_fd_ >= 0) close(http_fd_);
  ssdp_fd_ = http_fd_ = -1;
}

std::string FakeIgd::location() const {
  return "http://" + Ipv4Text(knobs_.ip) + ":" + std::to_string(http_port_) + "/rootDesc.xml";
}

std::vector<std::string> FakeIgd::actions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return actions_;
}

int FakeIgd::http_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return http_requests_;
}

int FakeIgd::searches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return searches_;
}

std::vector<std::string> FakeIgd::search_mx() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return search_mx_;
}

std::vector<IgdMapping> FakeIgd::mappings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mappings_;
}

void FakeIgd::set_refused_ports(std::set<int> ports) {
  std::lock_guard<std::mutex> lock(mutex_);
  knobs_.refused_ports = std::move(ports);
}

void FakeIgd::Run() {
  while (running_) {
    const int fds[2] = {ssdp_fd_, http_fd_};
    const std::vector<bool> ready = PollSockets(fds, waker_, std::chrono::milliseconds(200));
    if (ready[0]) {
      char buf[1500];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = recvfrom(ssdp_fd_, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr *>(&from), &fl);
      if (n > 0) {
        const std::string msg(buf, static_cast<size_t>(n));
        const std::string st = HttpHeader(msg, "ST");
        // This checks that the message starts with M-SEARCH.
        if (msg.rfind("M-SEARCH", 0) == 0) {
          {
            std::lock_guard<std::mutex> lock(mutex_);
            // Every search is counted and its MX header logged, whether or not it gets an answer.
            ++searches_;
            search_mx_.push_back(HttpHeader(msg, "MX"));
          }
          // Only searches whose ST is listed in answered_types, or is "ssdp:all", are answered;
          // the answer echoes that ST in ST and USN.
          if (knobs_.answered_types.count(st) != 0 || st == "ssdp:all") {
            const std::string answer = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + st +
                                       "\r\nUSN: uuid:fake-igd-" + Ipv4Text(knobs_.ip) + "::" + st +
                                       "\r\nEXT:\r\nSERVER: Linux UPnP/1.1 FakeIgd/1\r\nLOCATION: " + location() +
                                       "\r\n\r\n";
            // The answer goes back to the search's source address and port.
            reply_.SendTo(Bytes(answer.begin(), answer.end()), Endpoint::FromSockaddr(from));
          }
        }
      }
    }
    // Both sockets are handled in the same pass, and an HTTP exchange blocks SSDP handling until
    // it ends.
    if (ready[1]) {
      const int c = accept4(http_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        ServeHttp(c);
        close(c);
      }
    }
  }
}

void FakeIgd::ServeHttp(int fd) {
  std::string req;
  char buf[4096];
  size_t need = std::string::npos;
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  // Reading ends once the headers and Content-Length bytes of body have arrived, when the peer
  // closes, or after 2 seconds.
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.append(buf, static_cast<size_t>(n));
    const size_t end = req.find("\r\n\r\n");
    if (end != std::string::npos && need == std::string::npos) {
      const std::string len = HttpHeader(req.substr(0, end), "Content-Length");
      // The total is computed once, at the first blank line. For example, headers ending at offset
      // 150 with Content-Length 300 give 150 + 4 + 300 = 454 bytes; without the header only the
      // headers are awaited.
      need = end + 4 + (len.empty() ? 0 : std::stoul(len));
    }
    if (need != std::string::npos && req.size() >= need) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count includes connections that sent nothing before the deadline.
    ++http_requests_;
  }
  const size_t end = req.find("\r\n\r\n");
  const std::string head = req.substr(0, end);
  // Without a blank line the whole request is taken as the head and the body is empty.
  const std::string body = end == std::string::npos ? "" : req.substr(end + 4);
  int status = 200;
  std::string out;
  // Any GET gets the root description, whatever its path. Anything else is taken as a SOAP call,
  // whose path is ignored, so the control URL named in the description is never checked.
  if (req.rfind("GET ", 0) == 0) {
    const std::string base = "http://" + Ipv4Text(knobs_.ip) + ":" + std::to_string(http_port_);
    out = "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major>"
          "<minor>0</minor></specVersion><URLBase>" + base + "/</URLBase><device>"
          "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
          "<friendlyName>fake gateway</friendlyName><UDN>uuid:fake-igd</UDN><deviceList><device>"
          "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><serviceList><service>"
          "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
          "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/ctl/CmnIfCfg</controlURL>"
          "<eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>"
          "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
          "<serviceList><service><serviceType>" + std::string(kIpConnType) + "</serviceType>"
          "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>"
          "<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
          "</device></deviceList></device></deviceList></device></root>\r\n";
  } else {
    // For "\"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\"" this yields
    // "AddPortMapping". A value without '#' is used whole, after its quotes are removed.
    std::string action = HttpHeader(head, "SOAPAction");
    action.erase(std::remove(action.begin(), action.end(), '"'), action.end());
    const size_t hash = action.find('#');
    action = hash == std::string::npos ? action : action.substr(hash + 1);
    out = Soap(action, body, &status);
  }
  // Soap sets only 200 or 500, so every other status line reads "Internal Server Error".
  const std::string reply = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Internal Server Error") +
                            "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(out.size()) + "\r\n\r\n" + out;
  SendWholeStream(fd, reply);
}

std::string FakeIgd::Soap(const std::string &action, const std::string &body, int *status) {
  // The lock is held for the whole call because mappings_ and knobs_.refused_ports are also read
  // and changed from test threads.
  std::lock_guard<std::mutex> lock(mutex_);
  // Every action is logged, unknown ones included.
  actions_.push_back(action);
  if (action == "GetStatusInfo")
    return Response(action, "<NewConnectionStatus>Connected</NewConnectionStatus><NewLastConnectionError>ERROR_NONE"
                            "</NewLastConnectionError><NewUptime>100</NewUptime>");
  if (action == "GetExternalIPAddress")
    return Response(action, "<NewExternalIPAddress>" + knobs_.external_ip + "</NewExternalIPAddress>");
  if (action == "AddPortMapping") {
    IgdMapping m;
    // atoi turns a missing or non-numeric port into 0.
    m.external_port = std::atoi(Tag(body, "NewExternalPort").c_str());
    m.protocol = Tag(body, "NewProtocol");
    m.internal_port = std::atoi(Tag(body, "NewInternalPort").c_str());
    m.client = Tag(body, "NewInternalClient");
    m.description = Tag(body, "NewPortMappingDescription");
    m.lease = Tag(body, "NewLeaseDuration");
    // A refused external port gets fault 718 and is not stored, so a test can script conflicts.
    if (knobs_.refused_ports.count(m.external_port) != 0) {
      *status = 500;
      return SoapFault(718, "ConflictInMappingEntry");
    }
    // A repeated port and protocol is added again, not replaced.
    mappings_.push_back(m);
    return Response(action, "");
  }
  if (action == "DeletePortMapping") {
    const int ext = std::atoi(Tag(body, "NewExternalPort").c_str());
    const std::string proto = Tag(body, "NewProtocol");
    // The first entry with the same external port and exactly the same protocol text is removed.
    const auto it = std::find_if(mappings_.begin(), mappings_.end(),
                                 [&](const IgdMapping &m) { return m.external_port == ext && m.protocol == proto; });
    if (it == mappings_.end()) {
      *status = 500;
      return SoapFault(714, "NoSuchEntryInArray");
    }
    mappings_.erase(it);
    return Response(action, "");
  }
  if (action == "GetGenericPortMappingEntry") {
    // A negative index such as "-1" becomes a huge size_t and so falls into the 713 fault below.
    const size_t i = static_cast<size_t>(std::atoi(Tag(body, "NewPortMappingIndex").c_str()));
    if (i >= mappings_.size()) {
      *status = 500;
      return SoapFault(713, "SpecifiedArrayIndexInvalid");
    }
    const IgdMapping &m = mappings_[i];
    return Response(action, "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + std::to_string(m.external_port) +
                                "</NewExternalPort><NewProtocol>" + m.protocol + "</NewProtocol><NewInternalPort>" +
                                std::to_string(m.internal_port) + "</NewInternalPort><NewInternalClient>" + m.client +
                                "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>" +
                                m.description + "</NewPortMappingDescription><NewLeaseDuration>" + m.lease +
                                "</NewLeaseDuration>");
  }
  *status = 500;
  // Any other action gets fault 401.
  return SoapFault(401, "Invalid Action");
}

}  // namespace peer

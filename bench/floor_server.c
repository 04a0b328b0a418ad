// The floor: the least work a correct device query answer needs, to measure
// the service against. One epoll loop; per connection it accepts, reads once
// (right away when the query is already there, else when epoll reports it),
// dumps links and addresses over one rtnetlink socket, calls uname, writes
// the answer and closes. No logging, no JSON decoder: only the exact query
// {"Request":0} is answered. Usage: zarnu_floor PORT
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

enum { kMaxLinks = 64, kMaxEvents = 64 };

struct link {
  int index;
  unsigned flags;
  unsigned char mac[32];
  int mac_len;
};

static int netlink_fd;
static unsigned netlink_seq;
static char netlink_buf[32768];

// Sends one dump request and calls visit for every message of the reply.
// Link statistics are never looked at, so the link dump asks the kernel to
// leave them out: the least work, as the name says.
static int dump(int type, int family, void (*visit)(struct nlmsghdr*, void*), void* ctx) {
  struct {
    struct nlmsghdr header;
    struct ifinfomsg body;  // an ifaddrmsg for addresses: family first, and no longer
    struct rtattr mask_attribute;
    __u32 mask;
  } request = {0};
  request.header.nlmsg_len = type == RTM_GETLINK ? sizeof(request) : NLMSG_LENGTH(sizeof(struct ifaddrmsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = ++netlink_seq;
  request.body.ifi_family = family;
  request.mask_attribute.rta_len = RTA_LENGTH(sizeof(request.mask));
  request.mask_attribute.rta_type = IFLA_EXT_MASK;
  request.mask = RTEXT_FILTER_SKIP_STATS;
  if (send(netlink_fd, &request, sizeof(request), 0) < 0) return -1;
  for (;;) {
    ssize_t n = recv(netlink_fd, netlink_buf, sizeof(netlink_buf), 0);
    if (n < 0) return -1;
    for (struct nlmsghdr* h = (struct nlmsghdr*)netlink_buf; NLMSG_OK(h, n); h = NLMSG_NEXT(h, n)) {
      if (h->nlmsg_seq != netlink_seq) continue;
      if (h->nlmsg_type == NLMSG_DONE) return 0;
      if (h->nlmsg_type == NLMSG_ERROR) return -1;
      visit(h, ctx);
    }
  }
}

struct links {
  struct link items[kMaxLinks];
  int count;
};

static void visit_link(struct nlmsghdr* h, void* ctx) {
  struct links* links = ctx;
  if (h->nlmsg_type != RTM_NEWLINK || links->count == kMaxLinks) return;
  struct ifinfomsg* info = NLMSG_DATA(h);
  struct link* l = &links->items[links->count++];
  l->index = info->ifi_index;
  l->flags = info->ifi_flags;
  l->mac_len = 0;
  int len = IFLA_PAYLOAD(h);
  for (struct rtattr* a = IFLA_RTA(info); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    int size = RTA_PAYLOAD(a);
    if (a->rta_type != IFLA_ADDRESS || size > (int)sizeof(l->mac)) continue;
    memcpy(l->mac, RTA_DATA(a), size);
    for (int i = 0; i < size; i++) {
      if (l->mac[i] != 0) l->mac_len = size;
    }
  }
}

// The first IPv4 address of each interface, by interface index.
struct addresses {
  struct links* links;
  struct in_addr address[kMaxLinks];
  int prefix[kMaxLinks];
};

static void visit_address(struct nlmsghdr* h, void* ctx) {
  struct addresses* out = ctx;
  if (h->nlmsg_type != RTM_NEWADDR) return;
  struct ifaddrmsg* info = NLMSG_DATA(h);
  int slot = -1;
  for (int i = 0; i < out->links->count; i++) {
    if (out->links->items[i].index == (int)info->ifa_index) slot = i;
  }
  if (slot < 0 || out->prefix[slot] >= 0) return;
  int len = IFA_PAYLOAD(h);
  for (struct rtattr* a = IFA_RTA(info); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    if (a->rta_type == IFA_ADDRESS && RTA_PAYLOAD(a) == 4) {
      memcpy(&out->address[slot], RTA_DATA(a), 4);
      out->prefix[slot] = info->ifa_prefixlen;
    }
  }
}

// Host names need no escaping in practice; the few characters a JSON text
// must escape are dropped rather than encoded.
static char* append_text(char* out, const char* text) {
  for (; *text; text++) {
    unsigned char c = *text;
    if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') *out++ = c;
  }
  return out;
}

// Writes the answer into out; returns its length, or -1 without a primary interface.
static int answer(char* out) {
  static struct links links;
  static struct addresses addresses;
  links.count = 0;
  addresses.links = &links;
  for (int i = 0; i < kMaxLinks; i++) addresses.prefix[i] = -1;
  if (dump(RTM_GETLINK, AF_PACKET, visit_link, &links) < 0) return -1;
  if (dump(RTM_GETADDR, AF_INET, visit_address, &addresses) < 0) return -1;
  struct utsname uts;
  if (uname(&uts) < 0) uts.nodename[0] = 0;
  for (int i = 0; i < links.count; i++) {
    struct link* l = &links.items[i];
    if (!(l->flags & IFF_UP) || (l->flags & IFF_LOOPBACK) || addresses.prefix[i] < 0) continue;
    char mac[3 * sizeof(l->mac) + 1] = "";
    char* m = mac;
    for (int b = 0; b < l->mac_len; b++) m += sprintf(m, b ? ":%02X" : "%02X", l->mac[b]);
    unsigned mask = addresses.prefix[i] ? 0xffffffffu << (32 - addresses.prefix[i]) : 0;
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &addresses.address[i], ip, sizeof(ip));
    char* p = append_text(stpcpy(out, "{\"DeviceName\":\""), uts.nodename);
    return sprintf(p, "\",\"MacAddress\":\"%s\",\"IpAddress\":\"%s\",\"SubnetMask\":\"%u.%u.%u.%u\"}", mac,
                   ip, mask >> 24, (mask >> 16) & 255, (mask >> 8) & 255, mask & 255) + (int)(p - out);
  }
  return -1;
}

// Returns 0, leaving the connection open, when its query has not come yet.
static int serve(int fd) {
  static const char query[] = "{\"Request\":0}";
  char in[1024];
  char out[512];
  ssize_t n = read(fd, in, sizeof(in));
  if (n < 0 && errno == EAGAIN) return 0;
  if (n == (ssize_t)sizeof(query) - 1 && memcmp(in, query, n) == 0) {
    int len = answer(out);
    if (len > 0) send(fd, out, len, MSG_NOSIGNAL);
  }
  close(fd);
  return 1;
}

static int listen_on(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons(port)};
  if (bind(fd, (struct sockaddr*)&address, sizeof(address)) < 0 || listen(fd, SOMAXCONN) < 0) {
    perror("listen");
    exit(1);
  }
  return fd;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  int listener = listen_on(atoi(argv[1]));
  netlink_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  int epoll = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event event = {.events = EPOLLIN, .data.fd = listener};
  if (netlink_fd < 0 || epoll < 0 || epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event) < 0) {
    perror("setup");
    return 1;
  }
  struct epoll_event ready[kMaxEvents];
  for (;;) {
    int n = epoll_wait(epoll, ready, kMaxEvents, -1);
    for (int i = 0; i < n; i++) {
      if (ready[i].data.fd != listener) {
        serve(ready[i].data.fd);
        continue;
      }
      // A query usually arrives with the connection: trying to read it at
      // once saves a trip through epoll.
      int fd;
      while ((fd = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
        struct epoll_event conn = {.events = EPOLLIN, .data.fd = fd};
        if (!serve(fd)) epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &conn);
      }
    }
  }
}

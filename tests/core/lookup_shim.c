// SPDX-License-Identifier: MIT
/* Preloaded into a host to steer the host-name and address lookups that
 * the log header needs. QUILLET_LOOKUP selects what the lookups do:
 *   no-name        gethostname fails, after scribbling into the buffer
 *   no-address     the name is "shimhost", getifaddrs fails
 *   empty-list     the name is "shimhost", getifaddrs finds no interface
 *   widest         one interface, up, at 255.255.255.255
 *   loopback-only  an interface that is down, then loopback at 127.0.0.1
 *   several        down, loopback, IPv6, no address, then two that are up
 *                  (10.1.2.3 before 10.4.5.6)
 * Anything else leaves the calls to the system. Every call of the lookups
 * (and of the name-service ones that must not be made) is appended to the
 * file QUILLET_LOOKUP_TRACE names. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int is(const char* mode) {
  const char* chosen = getenv("QUILLET_LOOKUP");
  return chosen != NULL && strcmp(chosen, mode) == 0;
}

static int steered(void) {
  return is("no-name") || is("no-address") || is("empty-list") || is("widest") ||
         is("loopback-only") || is("several");
}

static void trace(const char* call) {
  const char* path = getenv("QUILLET_LOOKUP_TRACE");
  if (path == NULL) return;
  FILE* file = fopen(path, "ab");
  if (file == NULL) return;
  fprintf(file, "%s\n", call);
  fclose(file);
}

int gethostname(char* name, size_t length) {
  trace("gethostname");
  if (is("no-name")) {
    strncpy(name, "half-written", length);
    errno = EFAULT;
    return -1;
  }
  if (steered()) {
    strncpy(name, "shimhost", length);
    return 0;
  }
  int (*next)(char*, size_t) = (int (*)(char*, size_t))dlsym(RTLD_NEXT, "gethostname");
  return next(name, length);
}

/* ---- interfaces ---------------------------------------------------------- */

enum { kMaxInterfaces = 8 };
static struct ifaddrs interfaces[kMaxInterfaces];
static struct sockaddr_in addresses[kMaxInterfaces];
static struct sockaddr_in6 address6;
static int interface_count;

static void add(const char* name, unsigned flags, const char* dotted) {
  struct ifaddrs* entry = &interfaces[interface_count];
  memset(entry, 0, sizeof *entry);
  entry->ifa_name = (char*)name;
  entry->ifa_flags = flags;
  if (dotted != NULL) {
    struct sockaddr_in* address = &addresses[interface_count];
    address->sin_family = AF_INET;
    inet_pton(AF_INET, dotted, &address->sin_addr);
    entry->ifa_addr = (struct sockaddr*)address;
  }
  if (interface_count > 0) interfaces[interface_count - 1].ifa_next = entry;
  ++interface_count;
}

int getifaddrs(struct ifaddrs** result) {
  trace("getifaddrs");
  if (!steered()) {
    int (*next)(struct ifaddrs**) = (int (*)(struct ifaddrs**))dlsym(RTLD_NEXT, "getifaddrs");
    return next(result);
  }
  if (is("no-address")) {
    errno = ENOMEM;
    return -1;
  }
  interface_count = 0;
  if (is("widest")) add("eth0", IFF_UP, "255.255.255.255");
  if (is("loopback-only") || is("several")) {
    add("eth0", 0, "10.9.9.9");
    add("lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1");
  }
  if (is("several")) {
    add("eth1", IFF_UP, NULL);
    interfaces[interface_count - 1].ifa_addr = (struct sockaddr*)&address6;
    address6.sin6_family = AF_INET6;
    add("eth2", IFF_UP, NULL);
    add("eth3", IFF_UP, "10.1.2.3");
    add("eth4", IFF_UP, "10.4.5.6");
  }
  *result = interface_count > 0 ? &interfaces[0] : NULL;
  return 0;
}

void freeifaddrs(struct ifaddrs* list) {
  trace("freeifaddrs");
  if (list == NULL || list == &interfaces[0]) return;
  void (*next)(struct ifaddrs*) = (void (*)(struct ifaddrs*))dlsym(RTLD_NEXT, "freeifaddrs");
  next(list);
}

/* ---- the name service, which the header must not ask --------------------- */

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** result) {
  trace("getaddrinfo");
  int (*next)(const char*, const char*, const struct addrinfo*, struct addrinfo**) =
      (int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**))dlsym(
          RTLD_NEXT, "getaddrinfo");
  return next(node, service, hints, result);
}

struct hostent* gethostbyname(const char* name) {
  trace("gethostbyname");
  struct hostent* (*next)(const char*) =
      (struct hostent * (*)(const char*)) dlsym(RTLD_NEXT, "gethostbyname");
  return next(name);
}

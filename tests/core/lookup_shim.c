/* Preloaded into a host to steer the host-name and address lookups that
 * the log header needs. QUILLET_LOOKUP selects what the lookups do:
 *   no-name     gethostname fails, after scribbling into the buffer
 *   no-address  the name is "shimhost", getaddrinfo finds nothing
 *   empty-list  the name is "shimhost", getaddrinfo succeeds with no entry
 *   widest      the name is "shimhost", its address is 255.255.255.255
 * Anything else leaves both calls to the system. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>

static int is(const char* mode) {
  const char* chosen = getenv("QUILLET_LOOKUP");
  return chosen != NULL && strcmp(chosen, mode) == 0;
}

static int steered(void) {
  return is("no-name") || is("no-address") || is("empty-list") || is("widest");
}

int gethostname(char* name, size_t length) {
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

static struct sockaddr_in widest_address;
static struct addrinfo widest_entry;

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                struct addrinfo** result) {
  if (is("no-address")) return EAI_NONAME;
  if (is("empty-list")) {
    *result = NULL;
    return 0;
  }
  if (is("widest")) {
    widest_address.sin_family = AF_INET;
    widest_address.sin_addr.s_addr = 0xFFFFFFFFu;
    widest_entry.ai_family = AF_INET;
    widest_entry.ai_addr = (struct sockaddr*)&widest_address;
    widest_entry.ai_addrlen = sizeof widest_address;
    *result = &widest_entry;
    return 0;
  }
  int (*next)(const char*, const char*, const struct addrinfo*, struct addrinfo**) =
      (int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**))dlsym(
          RTLD_NEXT, "getaddrinfo");
  return next(node, service, hints, result);
}

void freeaddrinfo(struct addrinfo* entries) {
  if (entries == NULL || entries == &widest_entry) return;
  void (*next)(struct addrinfo*) = (void (*)(struct addrinfo*))dlsym(RTLD_NEXT, "freeaddrinfo");
  next(entries);
}

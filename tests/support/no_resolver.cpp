// Name resolution for statically linked test programs: none. GoogleTest
// only resolves names to stream results to a socket, which these tests
// never do, and the C library's resolver cannot work in a static program.
#include <netdb.h>

extern "C" int getaddrinfo(const char*, const char*, const struct addrinfo*, struct addrinfo** result)
{
    if (result != nullptr)
        *result = nullptr;
    return EAI_FAIL;
}

extern "C" void freeaddrinfo(struct addrinfo*) {}

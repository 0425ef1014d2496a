/* An application outside the tree: compiled against the installed header,
 * linked with the installed library. It checks that the two agree and, given
 * a directory, that the library finds the security library installed beside
 * it. */
#include <stdio.h>
#include <string.h>

#include <vezuru.h>

#if VEZURU_VERSION < 0x40006
#error "the header's version macros are missing"
#endif

static int VEZURU_CALL ignore_event(int code, const char *message, void *userData) {
  (void)code;
  (void)message;
  (void)userData;
  return 0;
}

int main(int argc, char **argv) {
  if (vlmVersion() != VEZURU_VERSION) {
    fprintf(stderr, "consumer: header %s (0x%x), library 0x%x\n", VEZURU_VERSION_TEXT,
            VEZURU_VERSION, vlmVersion());
    return 1;
  }
  if (argc > 1) {
    UpdateParams params;
    memset(&params, 0, sizeof params);
    params.directory = argv[1];
    params.callback = ignore_event;
    UpdateContext *ctx = vlmInitUpdate(&params);
    if (ctx == NULL) {
      fprintf(stderr, "consumer: no context on %s\n", argv[1]);
      return 1;
    }
    /* Answers -1 when no security library was bound. */
    char scope[16];
    int length = (int)sizeof scope;
    int bound = vlmGetSigningScope(ctx, scope, &length) == 0;
    vlmTermUpdate(ctx);
    if (!bound) {
      fprintf(stderr, "consumer: the security library beside the library was not loaded\n");
      return 1;
    }
  }
  printf("vezuru %s\n", VEZURU_VERSION_TEXT);
  return 0;
}

/*
 * self_update: an application that keeps its own files up to date.
 *
 * The application's directory is a channel, which the library makes
 * identical to what the transmitter publishes. vezUruate runs a whole update
 * and calls the event callback on the thread that called it, so it runs on a
 * worker thread. The main thread plays the application's user interface: it
 * shows the progress that the callback leaves in a shared record, and when
 * the user gives up (Ctrl-C here, a Cancel button in a real application) it
 * stops the run with vlmCancelUpdate, one of the three calls that may come
 * from another thread while a run goes on.
 *
 * usage: self_update DIRECTORY URL [SECONDS]
 *   DIRECTORY  the application's directory (it must exist); the first run
 *              prepares it, and every file is then fetched once
 *   URL        the channel on the transmitter: http://host:port/channel
 *   SECONDS    the user gives up after this many seconds
 * Exit status: 0 installed or already up to date, 1 failed, 2 bad usage,
 * 3 cancelled.
 *
 * POSIX threads keep it one program for Linux and Windows (mingw-w64's
 * winpthreads); a Windows application would use its own threads and message
 * loop the same way.
 */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vezuru.h>

enum { EXIT_INSTALLED = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_CANCELLED = 3 };

/* What the worker's callback tells the interface. */
typedef struct Update {
  UpdateContext *ctx;
  pthread_mutex_t lock; /* guards every field below */
  pthread_cond_t ended; /* signalled when the worker is done */
  int finished;         /* the worker is done; result is vezUruate's */
  int result;
  char step[300];     /* what the run is doing, for the status line */
  int done, total;    /* bytes of the current transfer (event 5010) */
  int fetched, bytes; /* bytes fetched of the update's total (event 105) */
  int files;          /* files put in place (event 106) */
  int upToDate;       /* event 108 */
  char error[300];    /* the first error event, for the final report */
} Update;

static volatile sig_atomic_t interrupted;

static void on_interrupt(int signal_number) {
  (void)signal_number;
  interrupted = 1;
}

/* Runs on the worker thread, inside vezUruate. It only records: the
 * interface thread draws. Answering non-zero stops the run. */
static int VEZURU_CALL on_event(int code, const char *message, void *userData) {
  Update *update = (Update *)userData;
  const char *text = message != NULL ? message : ""; /* may be null */
  int answer = 0;
  pthread_mutex_lock(&update->lock);
  switch (code) {
    case VLM_EVENT_CONNECTING:
      snprintf(update->step, sizeof update->step, "connecting to %s", text);
      break;
    case VLM_EVENT_STORING_FILE:
      snprintf(update->step, sizeof update->step, "fetching %s", text);
      break;
    case VLM_EVENT_BYTE_PROGRESS: /* "done/total" */
      sscanf(text, "%d/%d", &update->done, &update->total);
      break;
    case VLM_EVENT_CHANGES_RECEIVED: /* "fetched/total/saved%", then install */
      sscanf(text, "%d/%d", &update->fetched, &update->bytes);
      snprintf(update->step, sizeof update->step, "installing");
      break;
    case VLM_EVENT_INSTALLING_FILE:
      update->files++;
      break;
    case VLM_EVENT_UP_TO_DATE:
      update->upToDate = 1;
      break;
    case VLM_EVENT_SIGNED_NO_SECURITY:
      /* A signed channel, but no security library to check the signature:
       * answering 0 would install the new version unchecked. */
      snprintf(update->error, sizeof update->error,
               "the channel is signed and the security library is missing");
      answer = 1;
      break;
    default:
      if (code >= VLM_ERROR_REQUEST && code < VLM_EVENT_TRANSFER_BEGIN &&
          update->error[0] == '\0') {
        snprintf(update->error, sizeof update->error, "event %d: %s", code, text);
      }
      break;
  }
  pthread_mutex_unlock(&update->lock);
  return answer;
}

static void *run_update(void *argument) {
  Update *update = (Update *)argument;
  int result = 0;
  /* A new directory first gets an empty index: the update then fetches
   * every file, and moves any file the channel does not list out of the way
   * under a "~" name rather than overwrite it. */
  if (vlmIsPrepareNeeded(update->ctx)) result = vlmPrepare(update->ctx);
  if (result == 0) result = vezUruate(update->ctx, NULL, 0);
  pthread_mutex_lock(&update->lock);
  update->result = result;
  update->finished = 1;
  pthread_cond_signal(&update->ended);
  pthread_mutex_unlock(&update->lock);
  return NULL;
}

/* One status line, printed when it differs from the last one. */
static void show_progress(const Update *update, char *shown, size_t size) {
  char line[400];
  if (update->total > 0) {
    snprintf(line, sizeof line, "%s: %d of %d bytes (%d%%)", update->step, update->done,
             update->total, (int)(100.0 * update->done / update->total));
  } else {
    snprintf(line, sizeof line, "%s", update->step);
  }
  if (line[0] != '\0' && strcmp(line, shown) != 0) {
    printf("%s\n", line);
    fflush(stdout);
    snprintf(shown, size, "%s", line);
  }
}

static double seconds_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return (double)now.tv_sec + now.tv_nsec / 1e9;
}

/* The interface thread: redraws five times a second until the worker is
 * done, and cancels once when the user gives up. */
static void watch(Update *update, double patience) {
  double give_up_at = patience > 0 ? seconds_now() + patience : 0;
  int cancelled = 0;
  char shown[400] = "";
  pthread_mutex_lock(&update->lock);
  while (!update->finished) {
    double wake = seconds_now() + 0.2;
    struct timespec until;
    until.tv_sec = (time_t)wake;
    until.tv_nsec = (long)((wake - (double)until.tv_sec) * 1e9);
    pthread_cond_timedwait(&update->ended, &update->lock, &until);
    if (update->finished) break;
    show_progress(update, shown, sizeof shown);
    if (!cancelled && (interrupted || (give_up_at > 0 && seconds_now() >= give_up_at))) {
      cancelled = 1;
      printf("cancelling\n");
      fflush(stdout);
      /* Not under the lock: the run ends through the callback, which takes
       * it. Waits for the run to end, up to ten seconds. */
      pthread_mutex_unlock(&update->lock);
      if (vlmCancelUpdate(update->ctx, 10000) == 1) printf("the run is slow to stop\n");
      pthread_mutex_lock(&update->lock);
    }
  }
  pthread_mutex_unlock(&update->lock);
}

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: self_update DIRECTORY URL [SECONDS]\n");
    return EXIT_USAGE;
  }
  if (vlmVersion() != VEZURU_VERSION) {
    fprintf(stderr, "self_update: built for vezuru %s, running with another version\n",
            VEZURU_VERSION_TEXT);
    return EXIT_FAILED;
  }

  Update update;
  memset(&update, 0, sizeof update);
  pthread_mutex_init(&update.lock, NULL);
  pthread_cond_init(&update.ended, NULL);

  UpdateParams params;
  memset(&params, 0, sizeof params);
  params.directory = argv[1];
  params.url = argv[2];
  params.callback = on_event;
  params.userData = &update;
  params.userAgent = "self_update/1.0";
  params.flags = BYTE_PROGRESS;
  params.timeoutMs = 30000;
  /* Before the worker exists, so the callback may run on this thread:
   * vlmInitUpdate reports its own failures. */
  update.ctx = vlmInitUpdate(&params);
  if (update.ctx == NULL) {
    fprintf(stderr, "self_update: cannot open %s: %s\n", argv[1],
            update.error[0] != '\0' ? update.error : "no context");
    return EXIT_FAILED;
  }

  signal(SIGINT, on_interrupt);
  pthread_t worker;
  if (pthread_create(&worker, NULL, run_update, &update) != 0) {
    fprintf(stderr, "self_update: no worker thread\n");
    vlmTermUpdate(update.ctx);
    return EXIT_FAILED;
  }
  watch(&update, argc == 4 ? atof(argv[3]) : 0);
  pthread_join(worker, NULL);
  /* The worker is gone: this thread may use the context again. */
  vlmTermUpdate(update.ctx);

  int status;
  if (update.result == 0 && update.upToDate) {
    printf("already up to date\n");
    status = EXIT_INSTALLED;
  } else if (update.result == 0) {
    printf("installed the update: %d files, %d of %d bytes fetched\n", update.files,
           update.fetched, update.bytes);
    status = EXIT_INSTALLED;
  } else if (update.result == -2 && update.error[0] == '\0') {
    printf("cancelled: the files are as they were\n");
    status = EXIT_CANCELLED;
  } else {
    printf("the update failed: %s\n", update.error[0] != '\0' ? update.error : "see the events");
    status = EXIT_FAILED;
  }
  pthread_cond_destroy(&update.ended);
  pthread_mutex_destroy(&update.lock);
  return status;
}

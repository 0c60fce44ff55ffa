/*
 * Opens N keep-alive connections to HOST:PORT, sends the same bytes on each
 * (by default one request), reads each complete answer, then keeps every
 * connection open so that the server's memory can be read from outside. It
 * holds them until it receives SIGUSR1, SIGTERM or SIGINT, or HOLD seconds
 * pass; it then reports how many connections the server had kept open and
 * closes them all.
 *
 * Usage: conns HOST PORT N HOLD_SECONDS [DEADLINE_SECONDS [SHAPE]]
 *   DEADLINE_SECONDS bounds connecting, sending and answering (default 60).
 *   SHAPE  what each connection sends (see shapes[] below): "get" (the
 *          default), one whole request answered 404; or a head that is never
 *          finished, which the server must hold while it waits for the rest.
 *
 * Output (one line each, flushed):
 *   ready ok=<sent all and answered> failed=<failed> sent=<bytes per connection>
 *         status='<first status line>' body='<first body>' [error=<first error seen>]
 *   open=<connections the server had not closed> of=<ok>
 *
 * Everything it does is bounded: N connections, one message each, and
 * deadlines for connecting/answering and for holding.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "client.h"

enum { BUF = 2048, MAX_IN_FLIGHT = 256 };

static const char request[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

/* A piece of a message: TEXT, or COUNT times REPEAT. */
struct piece {
    const char *text;
    int count;
    char repeat;
};

/* The heads that a slow client leaves unfinished, each a few kilobytes: a
 * server's memory for them should grow with what it was sent, no faster. */
static const struct shape {
    const char *name;
    int answers; /* answers that come before the server waits for more */
    struct piece pieces[6];
} shapes[] = {
    {"get", 1, {{request}}},
    /* One 9 KB field, unfinished. */
    {"field", 0, {{"GET / HTTP/1.1\r\nHost: x\r\nX-Fill: "}, {NULL, 9180, 'a'}}},
    /* 535 short fields, the head unfinished. */
    {"fields", 0, {{"GET / HTTP/1.1\r\nHost: x\r\n"}, {"a:b\r\n", 535}}},
    /* A request line with a 9 KB target, then nothing. */
    {"target", 0, {{"GET /"}, {NULL, 9189, 'a'}, {" HTTP/1.1\r\n"}}},
    /* A whole head of 600 fields whose announced body never comes. */
    {"body", 0, {{"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n"}, {"a:b\r\n", 600}, {"\r\n"}}},
    /* A whole head of 300 fields, answered; then, in the same send, an 8.3 KB
     * target and 600 fields of a head that is never finished. */
    {"second", 1,
     {{"GET / HTTP/1.1\r\nHost: x\r\n"}, {"a:b\r\n", 300}, {"\r\nGET /"}, {NULL, 8300, 'a'},
      {" HTTP/1.1\r\nHost: x\r\n"}, {"a:b\r\n", 600}}},
};

static const struct shape *find_shape(const char *name)
{
    for (size_t i = 0; i < sizeof shapes / sizeof shapes[0]; i++)
        if (strcmp(shapes[i].name, name) == 0)
            return &shapes[i];
    return NULL;
}

static char *make_message(const struct shape *shape, size_t *len)
{
    size_t n = 0;
    for (const struct piece *p = shape->pieces; p < shape->pieces + 6 && (p->text || p->count); p++)
        n += p->text ? strlen(p->text) * (p->count ? p->count : 1) : (size_t)p->count;
    char *out = malloc(n);
    if (!out)
        return NULL;
    char *at = out;
    for (const struct piece *p = shape->pieces; p < shape->pieces + 6 && (p->text || p->count); p++) {
        if (!p->text) {
            memset(at, p->repeat, p->count);
            at += p->count;
            continue;
        }
        for (int i = 0; i < (p->count ? p->count : 1); i++) {
            memcpy(at, p->text, strlen(p->text));
            at += strlen(p->text);
        }
    }
    *len = n;
    return out;
}

struct conn {
    int fd;
    int state; /* 0 connecting, 1 sending, 2 waiting for an answer, 3 done, 4 failed */
    size_t sent;
    int len;
    char *buf;
};

/* Returns 1 when buf holds a whole answer, 0 when more is needed, -1 when it
 * cannot be an answer we understand. */
static int answer_complete(const char *buf, int len, int *header_len, long *body_len)
{
    const char *end = memmem(buf, len, "\r\n\r\n", 4);
    if (!end)
        return len >= BUF - 1 ? -1 : 0;
    *header_len = (int)(end - buf) + 4;
    *body_len = 0;
    for (const char *line = buf; line < end;) {
        const char *eol = memmem(line, end + 2 - line, "\r\n", 2);
        if (!eol)
            break;
        if (eol - line > 15 && strncasecmp(line, "Content-Length:", 15) == 0)
            *body_len = strtol(line + 15, NULL, 10);
        line = eol + 2;
    }
    if (*body_len < 0 || *header_len + *body_len >= BUF)
        return -1;
    return len >= *header_len + *body_len;
}

int main(int argc, char **argv)
{
    if (argc < 5 || argc > 7) {
        fprintf(stderr, "usage: %s HOST PORT N HOLD_SECONDS [DEADLINE_SECONDS [SHAPE]]\n", argv[0]);
        return 2;
    }
    const char *host = argv[1];
    int port = atoi(argv[2]);
    int n = atoi(argv[3]);
    int hold = atoi(argv[4]);
    int answer_deadline = argc >= 6 ? atoi(argv[5]) : 60;
    const struct shape *shape = find_shape(argc == 7 ? argv[6] : "get");
    if (n <= 0 || port <= 0 || hold < 0 || answer_deadline <= 0 || !shape) {
        fprintf(stderr, "bad arguments\n");
        return 2;
    }
    size_t message_len;
    char *message = make_message(shape, &message_len);
    if (!message) {
        perror("setup");
        return 1;
    }

    raise_open_files();

    /* Blocked so that sigtimedwait() receives them during the hold. */
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGUSR1);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, NULL);

    struct sockaddr_storage addr;
    socklen_t addr_len;
    if (!server_address(host, port, &addr, &addr_len)) {
        fprintf(stderr, "HOST must be a numeric address\n");
        return 2;
    }

    struct conn *c = calloc(n, sizeof *c);
    int ep = epoll_create1(0);
    if (!c || ep < 0) {
        perror("setup");
        return 1;
    }
    for (int i = 0; i < n; i++)
        c[i].fd = -1;

    int started = 0, in_flight = 0, ok = 0, failed = 0;
    char first_status[128] = "", first_body[64] = "";
    const char *first_error = NULL;
    double deadline = now() + answer_deadline;
    struct epoll_event events[512];

    while (ok + failed < n && now() < deadline) {
        /* A bounded number of handshakes at a time keeps the server's accept
         * queue from overflowing, which would only add SYN retransmit delays. */
        while (started < n && in_flight < MAX_IN_FLIGHT) {
            struct conn *k = &c[started];
            k->fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (k->fd < 0) {
                if (!first_error)
                    first_error = strerror(errno);
                k->state = 4;
                failed++;
                started++;
                continue;
            }
            int one = 1;
            setsockopt(k->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            if (connect(k->fd, (struct sockaddr *)&addr, addr_len) < 0 && errno != EINPROGRESS) {
                if (!first_error)
                    first_error = strerror(errno);
                close(k->fd);
                k->fd = -1;
                k->state = 4;
                failed++;
                started++;
                continue;
            }
            struct epoll_event ev = {.events = EPOLLOUT, .data.u32 = (unsigned)started};
            epoll_ctl(ep, EPOLL_CTL_ADD, k->fd, &ev);
            started++;
            in_flight++;
        }
        int got = epoll_wait(ep, events, 512, 200);
        for (int i = 0; i < got; i++) {
            struct conn *k = &c[events[i].data.u32];
            int done = 0;
            if (k->state == 0) {
                int err = 0;
                socklen_t el = sizeof err;
                getsockopt(k->fd, SOL_SOCKET, SO_ERROR, &err, &el);
                if (err) {
                    if (!first_error)
                        first_error = strerror(err);
                    done = -1;
                } else {
                    k->state = 1;
                }
            }
            if (k->state == 1) {
                ssize_t w = send(k->fd, message + k->sent, message_len - k->sent, MSG_NOSIGNAL);
                if (w > 0)
                    k->sent += (size_t)w;
                if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    if (!first_error)
                        first_error = strerror(errno);
                    done = -1;
                } else if (k->sent == message_len && shape->answers == 0) {
                    done = 1;
                } else if (k->sent == message_len) {
                    k->state = 2;
                    k->buf = malloc(BUF);
                    struct epoll_event ev = {.events = EPOLLIN, .data.u32 = events[i].data.u32};
                    epoll_ctl(ep, EPOLL_CTL_MOD, k->fd, &ev);
                }
            } else if (k->state == 2) {
                ssize_t r = recv(k->fd, k->buf + k->len, BUF - 1 - k->len, 0);
                if (r > 0) {
                    k->len += (int)r;
                    int hl;
                    long bl;
                    int complete = answer_complete(k->buf, k->len, &hl, &bl);
                    if (complete > 0) {
                        done = 1;
                        if (!first_status[0]) {
                            const char *eol = memmem(k->buf, k->len, "\r\n", 2);
                            snprintf(first_status, sizeof first_status, "%.*s", (int)(eol - k->buf), k->buf);
                            snprintf(first_body, sizeof first_body, "%.*s", (int)(bl < 60 ? bl : 60), k->buf + hl);
                        }
                    } else if (complete < 0) {
                        if (!first_error)
                            first_error = "answer not understood";
                        done = -1;
                    }
                } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                    if (!first_error)
                        first_error = r == 0 ? "closed before a full answer" : strerror(errno);
                    done = -1;
                }
            }
            if (done) {
                epoll_ctl(ep, EPOLL_CTL_DEL, k->fd, NULL);
                free(k->buf);
                k->buf = NULL;
                in_flight--;
                if (done > 0) {
                    k->state = 3;
                    ok++;
                } else {
                    k->state = 4;
                    close(k->fd);
                    k->fd = -1;
                    failed++;
                }
            }
        }
    }
    if (ok + failed < n && !first_error)
        first_error = "deadline passed";
    failed = n - ok;

    printf("ready ok=%d failed=%d sent=%zu status='%s' body='%s'", ok, failed, message_len,
           first_status[0] ? first_status : "-", first_body[0] ? first_body : "-");
    if (first_error)
        printf(" error=%s", first_error);
    printf("\n");
    fflush(stdout);

    if (hold > 0) {
        struct timespec t = {.tv_sec = hold};
        sigtimedwait(&stop, NULL, &t);
    }

    /* A server that dropped connections during the hold would have been
     * measured with fewer than N open: tell the caller. */
    int open = 0;
    for (int i = 0; i < n; i++) {
        if (c[i].state != 3)
            continue;
        char b;
        ssize_t r = recv(c[i].fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
        if (r > 0 || (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
            open++;
    }
    printf("open=%d of=%d\n", open, ok);
    fflush(stdout);
    for (int i = 0; i < n; i++)
        if (c[i].fd >= 0 && c[i].state != 4)
            close(c[i].fd);
    return ok == n ? 0 : 1;
}

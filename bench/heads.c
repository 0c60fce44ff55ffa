/*
 * Sends N large request heads at once, one per connection, reads each
 * answer, and closes. The heads make the server's per-request buffers grow
 * to their largest, so that what it keeps afterwards can be read from
 * outside.
 *
 * Usage: heads HOST PORT N SIZE SHAPE [DEADLINE_SECONDS]
 *   SIZE   bytes of each head, request line and fields included
 *   SHAPE  long: one field with a value that fills the head
 *          many: a field line of 5 bytes ("X:1" CR LF) after another
 *   A SIZE above the server's head allowance gets no end of head and is
 *   answered 431; one within it ends with an empty line and is answered as
 *   any request is.
 *   DEADLINE_SECONDS bounds the whole run (default 60).
 *
 * Output (one line, flushed):
 *   done answered=<connections that got an answer> failed=<the others>
 *        status='<first status line>' [error=<first error seen>]
 *
 * The server's answer ends a connection's sending: a server that answers
 * 431 stops reading, so the rest of such a head is never sent.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <unistd.h>

#include "client.h"

enum { ANSWER = 512 };

/* The head allowance of the server: a head longer than this is never read whole. */
static const long allowance = 1048576 + 4096;

struct conn {
    int fd;
    size_t sent;
    int len;
    int state; /* 0 connecting, 1 sending and reading, 2 answered, 3 failed */
    char answer[ANSWER];
};

static char *make_head(long size, const char *shape)
{
    static const char start[] = "GET / HTTP/1.1\r\nHost: x\r\n";
    const int whole = size <= allowance;
    char *head = malloc(size);
    if (!head)
        return NULL;
    long at = sizeof start - 1;
    memcpy(head, start, at);
    long end = whole ? size - 2 : size; /* room for the empty line */
    if (strcmp(shape, "many") == 0) {
        while (at + 5 <= end) {
            memcpy(head + at, "X:1\r\n", 5);
            at += 5;
        }
        /* What is left over goes into the last field's value. */
        if (at < end) {
            memmove(head + at - 2 + (end - at), head + at - 2, 2);
            memset(head + at - 2, '1', end - at);
            at = end;
        }
    } else {
        memcpy(head + at, "X-Fill: ", 8);
        at += 8;
        memset(head + at, 'a', end - at - 2);
        at = end - 2;
        memcpy(head + at, "\r\n", 2);
        at = end;
    }
    if (whole)
        memcpy(head + at, "\r\n", 2);
    return head;
}

/* Keeps the first error's text; a later strerror() may reuse its buffer. */
static void note_error(char *first, const char *text)
{
    if (!first[0])
        snprintf(first, 128, "%s", text);
}

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "usage: %s HOST PORT N SIZE long|many [DEADLINE_SECONDS]\n", argv[0]);
        return 2;
    }
    const char *host = argv[1];
    int port = atoi(argv[2]);
    int n = atoi(argv[3]);
    long size = atol(argv[4]);
    const char *shape = argv[5];
    int deadline_s = argc == 7 ? atoi(argv[6]) : 60;
    if (n <= 0 || port <= 0 || size < 64 || deadline_s <= 0 ||
        (strcmp(shape, "long") != 0 && strcmp(shape, "many") != 0)) {
        fprintf(stderr, "bad arguments\n");
        return 2;
    }

    raise_open_files();

    struct sockaddr_storage addr;
    socklen_t addr_len;
    if (!server_address(host, port, &addr, &addr_len)) {
        fprintf(stderr, "HOST must be a numeric address\n");
        return 2;
    }

    char *head = make_head(size, shape);
    struct conn *c = calloc(n, sizeof *c);
    int ep = epoll_create1(0);
    if (!head || !c || ep < 0) {
        perror("setup");
        return 1;
    }

    char first_error[128] = "";
    char first_status[128] = "";
    for (int i = 0; i < n; i++) {
        c[i].fd = socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c[i].fd < 0 || (connect(c[i].fd, (struct sockaddr *)&addr, addr_len) < 0 && errno != EINPROGRESS)) {
            note_error(first_error, strerror(errno));
            c[i].state = 3;
            continue;
        }
        struct epoll_event ev = {.events = EPOLLIN | EPOLLOUT, .data.u32 = (unsigned)i};
        epoll_ctl(ep, EPOLL_CTL_ADD, c[i].fd, &ev);
    }

    int answered = 0, failed = 0;
    for (int i = 0; i < n; i++)
        failed += c[i].state == 3;
    double deadline = now() + deadline_s;
    struct epoll_event events[512];
    while (answered + failed < n && now() < deadline) {
        int got = epoll_wait(ep, events, 512, 200);
        for (int e = 0; e < got; e++) {
            struct conn *k = &c[events[e].data.u32];
            if (k->state >= 2)
                continue;
            int done = 0;
            if (k->state == 0) {
                int err = 0;
                socklen_t el = sizeof err;
                getsockopt(k->fd, SOL_SOCKET, SO_ERROR, &err, &el);
                if (err) {
                    note_error(first_error, strerror(err));
                    done = -1;
                } else {
                    k->state = 1;
                }
            }
            if (k->state == 1 && (events[e].events & EPOLLIN)) {
                ssize_t r = recv(k->fd, k->answer + k->len, ANSWER - 1 - k->len, 0);
                if (r > 0) {
                    k->len += (int)r;
                    /* The first bytes of an answer are enough: the server closes or
                     * keeps the connection as it will, and this client closes. */
                    if (memmem(k->answer, k->len, "\r\n", 2) || k->len == ANSWER - 1)
                        done = 1;
                } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                    note_error(first_error, r == 0 ? "closed before an answer" : strerror(errno));
                    done = -1;
                }
            }
            if (!done && k->state == 1 && k->sent < (size_t)size && (events[e].events & EPOLLOUT)) {
                ssize_t w = send(k->fd, head + k->sent, size - k->sent, MSG_NOSIGNAL);
                if (w > 0) {
                    k->sent += w;
                    if (k->sent == (size_t)size) {
                        struct epoll_event ev = {.events = EPOLLIN, .data.u32 = events[e].data.u32};
                        epoll_ctl(ep, EPOLL_CTL_MOD, k->fd, &ev);
                    }
                } else if (errno != EAGAIN && errno != EINTR) {
                    /* A server that answered and closed resets what it did not read;
                     * its answer may still be waiting to be read. */
                    struct epoll_event ev = {.events = EPOLLIN, .data.u32 = events[e].data.u32};
                    epoll_ctl(ep, EPOLL_CTL_MOD, k->fd, &ev);
                    k->sent = size;
                }
            }
            if (done) {
                epoll_ctl(ep, EPOLL_CTL_DEL, k->fd, NULL);
                close(k->fd);
                k->fd = -1;
                if (done > 0) {
                    k->state = 2;
                    answered++;
                    if (!first_status[0]) {
                        const char *eol = memmem(k->answer, k->len, "\r\n", 2);
                        int l = eol ? (int)(eol - k->answer) : k->len;
                        snprintf(first_status, sizeof first_status, "%.*s", l, k->answer);
                    }
                } else {
                    k->state = 3;
                    failed++;
                }
            }
        }
    }
    if (answered + failed < n)
        note_error(first_error, "deadline passed");
    failed = n - answered;
    printf("done answered=%d failed=%d status='%s'", answered, failed, first_status[0] ? first_status : "-");
    if (first_error[0])
        printf(" error=%s", first_error);
    printf("\n");
    fflush(stdout);
    for (int i = 0; i < n; i++)
        if (c[i].fd >= 0)
            close(c[i].fd);
    return answered == n ? 0 : 1;
}

/* The floor of a paced stream: what the least a sender must do costs, for comparison with
 * Tarnel under the same load (stream_bench --minimal). It logs in to the sink like Tarnel
 * (the password line, the reply, an empty header block), then forever: sleeps until the wall
 * clock's next tick in one absolute sleep, reads the second's bytes from the media files with one
 * pread into a buffer made once, and sends them. No NSV parsing, no log, no status.
 *
 *     minimal_sender PORT BYTES_PER_SECOND FILE...
 *
 * PORT is the sink's source port (Tarnel's base port + 1). The files are read one after another
 * and again from the first, BYTES_PER_SECOND at a time.
 *
 * Built with MINIMAL_SENDER_TLS (minimal_tls_sender, stream_bench --minimal --tls), it speaks TLS
 * as Tarnel does, the least way OpenSSL offers: one context, the system's trust store (see
 * start_tls), the chain and the address 127.0.0.1 verified, TLS 1.2 or later with AES-128-GCM
 * offered first, and each second written with SSL_write in records of 16 KiB straight to the
 * socket. A separate program, so that the plain one does not load OpenSSL. */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifdef MINIMAL_SENDER_TLS
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

static SSL* tls;

/* Verifies the sink as Tarnel does; 0 when the handshake went through. A trust directory named
 * by SSL_CERT_DIR is taken alone, its certificates looked up when a chain names them: OpenSSL's
 * default paths would also read the whole default bundle file, which Tarnel does not do. */
static int start_tls(int socket_fd) {
    const char* const directory = getenv("SSL_CERT_DIR");
    SSL_CTX* const context = SSL_CTX_new(TLS_client_method());
    if (context == NULL || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_ciphersuites(context,
                                 "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                                 "TLS_CHACHA20_POLY1305_SHA256") != 1 ||
        (directory != NULL ? SSL_CTX_load_verify_locations(context, NULL, directory)
                           : SSL_CTX_set_default_verify_paths(context)) != 1) {
        return -1;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, NULL);
    tls = SSL_new(context);
    return tls != NULL && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), "127.0.0.1") == 1 &&
                   SSL_set_fd(tls, socket_fd) == 1 && SSL_connect(tls) == 1
               ? 0
               : -1;
}
#endif

static ssize_t receive(int socket_fd, char* data, size_t length) {
#ifdef MINIMAL_SENDER_TLS
    (void)socket_fd;
    return SSL_read(tls, data, (int)length);
#else
    return recv(socket_fd, data, length, 0);
#endif
}

static int send_all(int socket_fd, const char* data, size_t length) {
#ifdef MINIMAL_SENDER_TLS
    (void)socket_fd;
    while (length > 0) {
        const int piece = length < 16384 ? (int)length : 16384;
        const int written = SSL_write(tls, data, piece);
        if (written <= 0) {
            return -1;
        }
        data += written;
        length -= (size_t)written;
    }
    return 0;
#endif
    while (length > 0) {
        const ssize_t sent = send(socket_fd, data, length, MSG_NOSIGNAL);
        if (sent <= 0) {
            return -1;
        }
        data += sent;
        length -= (size_t)sent;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: minimal_sender PORT BYTES_PER_SECOND FILE...\n");
        return 2;
    }
    const int port = atoi(argv[1]);
    const size_t per_second = (size_t)atol(argv[2]);
    char* const buffer = malloc(per_second);
    const int socket_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (buffer == NULL || socket_fd == -1 ||
        connect(socket_fd, (const struct sockaddr*)&address, sizeof address) != 0) {
        perror("minimal_sender");
        return 1;
    }
#ifdef MINIMAL_SENDER_TLS
    if (start_tls(socket_fd) != 0) {
        fprintf(stderr, "minimal_sender: the TLS handshake failed\n");
        return 1;
    }
#endif
    char reply[256];
    if (send_all(socket_fd, "swapthis\r\n", 10) != 0 ||
        receive(socket_fd, reply, sizeof reply) <= 0 ||
        send_all(socket_fd, "icy-reset:1\r\n\r\n", 15) != 0) {
        fprintf(stderr, "minimal_sender: the log-in failed\n");
        return 1;
    }
    int file_index = 3;
    int file_fd = -1;
    off_t offset = 0;
    for (;;) {
        size_t filled = 0;
        while (filled < per_second) {
            if (file_fd == -1) {
                file_fd = open(argv[file_index], O_RDONLY | O_CLOEXEC);
                offset = 0;
                if (file_fd == -1) {
                    perror(argv[file_index]);
                    return 1;
                }
            }
            const ssize_t got = pread(file_fd, buffer + filled, per_second - filled, offset);
            if (got > 0) {
                filled += (size_t)got;
                offset += got;
            } else {
                close(file_fd);
                file_fd = -1;
                file_index = file_index + 1 < argc ? file_index + 1 : 3;
            }
        }
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const struct timespec tick = {now.tv_sec + 1, 0};
        while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &tick, NULL) != 0) {
        }
        if (send_all(socket_fd, buffer, per_second) != 0) {
            return 0;
        }
    }
}

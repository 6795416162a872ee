/* The floor of a second launch: a plain C program that connects to the hand-over socket, writes
 * the same frame a second launch without arguments writes (marker 1542, length, "cwd|program" and
 * a NUL) and waits for the one-byte answer.
 * usage: handover_floor SOCKET */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2 || strlen(argv[1]) >= sizeof(((struct sockaddr_un *)0)->sun_path)) return 2;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    char frame[8 + sizeof cwd + 4096];
    int text = snprintf(frame + 8, sizeof frame - 8, "%s|%s", cwd, argv[0]) + 1;
    uint32_t header[2] = {1542, (uint32_t)text}; /* little-endian on this machine */
    memcpy(frame, header, sizeof header);

    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {.sun_family = AF_UNIX};
    strcpy(addr.sun_path, argv[1]);
    if (fd < 0 || connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) return 1;
    if (write(fd, frame, 8 + (size_t)text) != 8 + text) return 1;
    char answer;
    return read(fd, &answer, 1) == 1 ? 0 : 1;
}

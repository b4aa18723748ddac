/* Smallest possible question: one prompt on the terminal, then a blocking read. */
#include <fcntl.h>
#include <unistd.h>

int main(void) {
  static const char prompt[] = "Ana Menü — ne yapmak istersiniz? ";
  char c;
  int fd = open("/dev/tty", O_RDWR);
  if (fd < 0) return 1;
  if (write(fd, prompt, sizeof prompt - 1) < 0) return 1;
  return read(fd, &c, 1) == 1 ? 0 : 1;
}

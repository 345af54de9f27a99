// The program's entry into the C library at the architecture's first symbol version, which every
// glibc has. The start files of glibc 2.34 and newer (Scrt1.o) call __libc_start_main at
// GLIBC_2.34, which an older loader refuses before main runs; the link sends that call here
// (-Wl,--wrap=__libc_start_main) and this passes it on, unchanged, to the oldest version. That
// version, in every glibc, runs main with its arguments and environment and exits with its
// status. Those start files pass no initialiser, so an older glibc runs no constructors of the
// program: the program has none.
//
// Compiled with VARNELLO_GLIBC_BASE defined as a string literal, e.g. "GLIBC_2.2.5" on x86_64
// (src/launcher/CMakeLists.txt).

typedef int (*MainFunction)(int, char**, char**);
typedef void (*Function)(void);

int baseLibcStartMain(MainFunction program,
                      int argc,
                      char** argv,
                      Function init,
                      Function fini,
                      Function rtldFini,
                      void* stackEnd);
__asm__(".symver baseLibcStartMain, __libc_start_main@" VARNELLO_GLIBC_BASE);

int __wrap___libc_start_main(MainFunction program,
                             int argc,
                             char** argv,
                             Function init,
                             Function fini,
                             Function rtldFini,
                             void* stackEnd) {
  return baseLibcStartMain(program, argc, argv, init, fini, rtldFini, stackEnd);
}

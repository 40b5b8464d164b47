/* Updater builds that cannot run: BAD_CRASH writes through a null pointer
 * at start (or traps there: the compiler may make the write an illegal
 * instruction); BAD_MISSING_DLL imports a function from a DLL that is nowhere,
 * so the loader stops it before main. Both are signed and published like a
 * good build; the updater's probe must refuse them. */
#ifdef BAD_MISSING_DLL
__declspec(dllimport) int zul_missing_function(void);
#endif

int main(void) {
#ifdef BAD_CRASH
  volatile int *nowhere = 0;
  *nowhere = 1;
#endif
#ifdef BAD_MISSING_DLL
  return zul_missing_function();
#endif
  return 0;
}

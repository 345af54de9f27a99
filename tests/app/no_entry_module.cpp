// A module that loads but offers no transfer stack.
extern "C" int varnelloSomethingElse() {
  return 0;
}

// The loader fixtures' library, in variants that lack what the definitions below leave out.
extern "C" {
#ifndef VARNELLO_FIXTURE_WITHOUT_VALUE
int varnelloFixtureValue = 1;
#endif
int varnelloFixtureCall() {
  return 0;
}
#ifndef VARNELLO_FIXTURE_WITHOUT_UNCALLED
int varnelloFixtureUncalled() {
  return 0;
}
#endif
}

// MinGW's start-up expands wildcards in the command line when this is set.
// The patterns must reach the directory search whole, as typed, so that the
// search alone decides what they select.
extern "C" {
int _dowildcard = 0;
}

// Test support: a loopback port that refuses every connection for the rest
// of the process. The port stays bound (without listening), so no other test
// process running in parallel can take it over and answer by accident.
// Safe to call from any thread.
#ifndef TESTING_PORTS_PORTS_H_
#define TESTING_PORTS_PORTS_H_

namespace fakes {

// A port on 127.0.0.1 whose connections are refused; 1 if none could be had.
int RefusingPort();

}  // namespace fakes

#endif  // TESTING_PORTS_PORTS_H_

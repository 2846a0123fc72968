// A host program that embeds quelm: it gives scripts a command of its own,
// hands them a value, runs a script that uses both, and captures what the
// script prints.
#include <quelm/quelm.h>

#include <cstdint>
#include <iostream>
#include <map>
#include <string>

namespace {

// The script the host runs. `price` is the host's command; `basket` is a
// variable the host sets before the run.
const char* const kScript = R"(
let total 0
leach $basket i item {
  let p [price $item]
  print "$item: $p\n"
  set total [iadd $total $p]
}
print "total: $total\n"
help price
return $total
)";

}  // namespace

int main() {
  quelm::Interpreter interp;

  // Host state the command works on, reached through the lambda's captures.
  std::map<std::string, std::int64_t> prices = {{"apple", 30}, {"bread", 250}, {"milk", 120}};
  int lookups = 0;
  interp.Register(
      "price",
      [&](quelm::NativeCall& call) {
        if (call.size() < 1) return call.Fail("price needs an item");
        auto it = prices.find(call[0].text());
        if (it == prices.end()) return call.Fail("no price for " + call[0].text());
        ++lookups;
        return quelm::Handle::Int(it->second);
      },
      "returns the price of the item $1 in cents");

  // Everything the script prints lands in this string.
  std::string captured;
  interp.SetOutput([&](std::string_view bytes) { captured += bytes; });

  using quelm::Handle;
  interp.Set("basket", Handle::List({Handle::Word("apple"), Handle::Word("bread"),
                                     Handle::Word("apple"), Handle::Word("milk")}));

  quelm::Outcome run = interp.Run(kScript);
  std::cout << "The script printed:\n" << captured;
  std::cout << "It returned " << run.text() << " after " << lookups << " lookups.\n";

  // A failure in the host's command reaches the host as the run's error.
  quelm::Outcome bad = interp.Run("price caviar");
  std::cout << "A second run failed: " << bad.error << "\n";
  return run.ok() && !bad.ok() ? 0 : 1;
}

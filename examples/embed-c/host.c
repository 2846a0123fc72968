/* A C host program that embeds quelm: it gives scripts a command of its own,
 * hands them a list, runs a script that uses both, captures what the script
 * prints and reads back a variable the script set. */
#include <quelm/quelm_c.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The script the host runs. `price` is the host's command; `basket` is a
 * variable the host sets before the run. */
static const char* const script =
    "let total 0\n"
    "leach $basket i item {\n"
    "  let p [price $item]\n"
    "  print \"$item: $p\\n\"\n"
    "  set total [iadd $total $p]\n"
    "}\n"
    "print \"total: $total\\n\"\n"
    "help price\n"
    "return $total\n";

/* Host state the command works on, reached through its user data. */
struct shop {
  const char* items[3];
  long cents[3];
  int lookups;
};

static int price(quelm_call* call, size_t argc, quelm_value* const* argv, void* user) {
  struct shop* shop = user;
  const char* item;
  int i;
  if (argc < 1) return quelm_call_fail(call, "price needs an item");
  item = quelm_value_text(argv[0], NULL);
  for (i = 0; i < 3; ++i) {
    if (strcmp(shop->items[i], item) == 0) {
      ++shop->lookups;
      return quelm_call_return_int(call, shop->cents[i]);
    }
  }
  {
    char message[100];
    snprintf(message, sizeof message, "no price for %s", item);
    return quelm_call_fail(call, message);
  }
}

/* Everything the script prints lands in this buffer. */
struct buffer {
  char bytes[1000];
  size_t used;
};

static int capture(const char* bytes, size_t length, void* user) {
  struct buffer* b = user;
  if (length > sizeof b->bytes - 1 - b->used) return 1; /* the print fails */
  memcpy(b->bytes + b->used, bytes, length);
  b->used += length;
  b->bytes[b->used] = '\0';
  return 0;
}

int main(void) {
  struct shop shop = {{"apple", "bread", "milk"}, {30, 250, 120}, 0};
  struct buffer captured = {"", 0};
  const char* basket[] = {"apple", "bread", "apple", "milk"};
  quelm_interp* interp = quelm_create();
  quelm_result* run = NULL;
  quelm_status status, second;
  int64_t total = 0;

  if (!interp) return 1;
  quelm_register(interp, "price", price, &shop, NULL, "returns the price of the item $1 in cents");
  quelm_set_output(interp, capture, &captured);
  quelm_set_list(interp, "basket", basket, 4);

  status = quelm_run(interp, script, &run);
  printf("The script printed:\n%s", captured.bytes);
  printf("It returned %s after %d lookups.\n", quelm_result_text(run), shop.lookups);
  quelm_result_free(run);
  if (quelm_get_int(interp, "total", &total)) printf("Its total is %lld.\n", (long long)total);

  /* A failure in the host's command reaches the host as the run's error. */
  second = quelm_run(interp, "price caviar", NULL);
  printf("A second run failed: %s\n", quelm_last_error(interp));

  quelm_destroy(interp);
  return status == QUELM_OK && second == QUELM_FAILED ? 0 : 1;
}

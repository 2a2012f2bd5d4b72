/*
 * Looks up an order by id in a repository opened from the first argument, doubles its total in
 * place, and exits 0 when found, otherwise 1.
 */
#include <stdio.h>
#include <stdlib.h>
#include "orders.h"

typedef struct order { int id; double total; } order_t;
enum state { OPEN, CLOSED };
static int count;
#define MAX_ORDERS 64

static double compute(const order_t *o) { return o->total * 2; }

order_t *order_find(struct repo *r, int id) {
    order_t *o = repo_get(r, id);
    if (!o) { fprintf(stderr, "order %d\n", id); return NULL; }
    o->total = compute(o);
    return o;
}

int main(int argc, char **argv) { return order_find(repo_open(argv[1]), atoi(argv[2])) ? 0 : 1; }

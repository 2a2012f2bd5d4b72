package com.acme.orders;

import java.util.*;
import static java.util.Objects.requireNonNull;
import com.acme.data.Repository;

@Service
public class OrderService implements Finder<Order> {
    private final Repository<Order> repo;
    public OrderService(Repository<Order> repo) { this.repo = requireNonNull(repo); }
    @Override
    public Order find(long id) {
        Order order = repo.get(id).orElseThrow(() -> new NoSuchElementException("order " + id));
        LOG.info("found {}", order.getId());
        return order.withTotal(compute(order.lines()));
    }
    static double compute(List<Line> lines) { return lines.stream().mapToDouble(Line::price).sum(); }
    interface Listener { void changed(Order o); }
    enum State { OPEN, CLOSED }
    record Summary(int count, double total) {}
    public static void main(String[] args) { new OrderService(null).find(1L); }
}

using System;
using System.Collections.Generic;
using Acme.Data;

namespace Acme.Services
{
    public interface IOrderService { Order Find(int id); }

    internal sealed class OrderService : IOrderService
    {
        private readonly IRepository<Order> _orders;
        public OrderService(IRepository<Order> orders) => _orders = orders;

        public Order Find(int id)
        {
            var order = _orders.Get(id) ?? throw new KeyNotFoundException($"order {id}");
            Log.Info("found {0}", order.Id);
            return order.WithTotal(Compute(order.Lines));
        }

        protected static decimal Compute(IEnumerable<Line> lines) { decimal t = 0; foreach (var l in lines) t += l.Price; return t; }
        public string Name { get; set; } = "orders";
        public delegate void Changed(Order o);
        public record Summary(int Count, decimal Total);
        public enum State { Open, Closed }
        public struct Key { public int Value; }
    }
}

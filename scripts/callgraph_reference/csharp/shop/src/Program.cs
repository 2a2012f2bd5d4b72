using Shop.Models;
using Shop.Reports;
using Shop.Services;

namespace Shop
{
    internal static class Program
    {
        private static void Main(string[] args)
        {
            var cart = new Cart();
            cart.Add(new Item("a"));
            var checkout = new Checkout(new StandardPricing(), new EmailNotifier());
            checkout.Run(cart);
            new Ledger().Print(cart);
            Start(checkout);
        }

        private static void Start(Checkout c) { c.Reload(); }
    }
}

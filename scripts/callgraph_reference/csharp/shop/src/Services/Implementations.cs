using System;
using Shop.Models;

namespace Shop.Services
{
    public class StandardPricing : IPricing
    {
        public decimal Price(Item item)
        {
            item.Describe();
            return Helpers.Round(1m);
        }
    }

    public class EmailNotifier : INotifier
    {
        public void Notify(string message) { Console.WriteLine(message); }
    }

    public class SmsNotifier : INotifier
    {
        public void Notify(string message) { Console.Error.WriteLine(message); }
    }

    public static class Helpers
    {
        public static decimal Round(decimal value) => Math.Round(value);

        public static decimal Round(decimal value, int digits) => Math.Round(value, digits);
    }
}

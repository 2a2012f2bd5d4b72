using System.Collections.Generic;

namespace Shop.Reports
{
    public class Ledger
    {
        private readonly List<string> _lines = new();

        public void Add(string line) { _lines.Add(line); }

        public decimal Total() { return _lines.Count; }

        public void Describe() { }

        public void Print(Shop.Models.Cart cart)
        {
            Add("total");
            cart.Total();
            Shop.Services.Helpers.Round(Total());
        }
    }
}

using System;

namespace Shop.Models;

public partial class Cart
{
    public decimal Total()
    {
        decimal sum = 0;
        foreach (Item item in _items)
            item.Describe();
        foreach (var item in Items())
            item.Clone().Describe();
        _items.ForEach(i => i.Describe());
        return sum;
    }

    private void Log(string text) { Console.WriteLine(text.Trim()); }
}

using System.Collections.Generic;

namespace Shop.Models;

public partial class Cart
{
    private readonly List<Item> _items = new List<Item>();

    public Item Last { get; private set; }

    public void Add(Item item)
    {
        _items.Add(item);
        Last = item;
        Log("add");
    }

    public IEnumerable<Item> Items() => _items;
}

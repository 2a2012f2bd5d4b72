using System;

namespace Shop.Models
{
    public class Item
    {
        public Item(string name) { Name = name; }

        public string Name { get; set; }

        public Item Clone() { return new Item(Name); }

        public virtual void Describe() { Console.WriteLine(Name); }
    }

    public class Discounted : Item
    {
        public Discounted(string name) : base(name) { }

        public void Apply()
        {
            Describe();
            base.Describe();
        }

        public override void Describe() { Console.WriteLine("-"); }
    }
}

using System;
using System.Threading.Tasks;
using Shop.Models;
using M = Shop.Models;

namespace Shop.Services
{
    public class Checkout
    {
        private readonly IPricing _pricing;
        private readonly INotifier _notifier;
        private readonly Repository<Item> _repository = new Repository<Item>();

        public event EventHandler Done;

        public Checkout(IPricing pricing, INotifier notifier)
        {
            _pricing = pricing;
            _notifier = notifier;
        }

        public decimal Run(Cart cart)
        {
            var total = cart.Total();
            foreach (var item in cart.Items())
                total += _pricing.Price(item);
            _notifier.Notify("done");
            cart.Last.Clone();
            var copy = (Discounted)cart.Last;
            copy.Apply();
            var other = cart.Last as Discounted;
            other?.Apply();
            total = Helpers.Round(total, 2);
            Task.Run(Finish);
            Done += OnDone;
            Console.WriteLine(total);
            _repository.Save(cart.Last);
            _repository.Find("a").Describe();
            return Math.Round(total);
        }

        public async Task<Cart> LoadAsync()
        {
            await Task.Delay(1);
            return new Cart();
        }

        public async Task Reload()
        {
            var cart = await LoadAsync();
            cart.Add(new M.Item("x"));
            this.Finish();
        }

        private void Finish() { }

        private void OnDone(object sender, EventArgs e) { Finish(); }
    }

    public class Repository<T> where T : Item
    {
        private readonly System.Collections.Generic.List<T> _all = new();

        public void Save(T item)
        {
            _all.Add(item);
            item.Describe();
        }

        public T Find(string name) => _all.Find(i => i.Name == name);
    }
}

using System;
using System.Collections.Generic;
using Events.Core;
using static Events.Core.Guard;

namespace Events.Ui
{
    public class Form : Window
    {
        private readonly Button _ok = new Button("ok");
        private readonly Dictionary<string, Button> _buttons = new();
        private Point _origin;

        public Form()
        {
            _ok.Click += OnClick;
            _ok.Click += (s, e) => Close();
            NotNull(_ok);
        }

        public void Show()
        {
            _buttons["ok"].Press();
            _origin.Move(1, 2);
            var p = Point.Origin();
            p.Move(0, 0);
            Open();
            Run(Refresh);
            var size = new Size(1, 2);
            size.Area();
            _ok.Label.Trim();
        }

        private void Run(Action action) { action(); }

        private void Refresh() { Draw(); }

        private void OnClick(object sender, EventArgs e) { Show(); }

        public override void Draw() { base.Draw(); }
    }
}

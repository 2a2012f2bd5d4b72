using System;

namespace Events.Ui
{
    public class Button
    {
        public event EventHandler Click;

        public Button(string label) { Label = label; }

        public string Label { get; }

        public void Press() { Click?.Invoke(this, EventArgs.Empty); }
    }
}

namespace Events.Other
{
    public class Button
    {
        public void Press() { Open(); }

        public void Open() { }

        public void Move(int x, int y) { }
    }
}

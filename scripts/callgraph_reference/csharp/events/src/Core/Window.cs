namespace Events.Core
{
    public abstract class Window
    {
        public void Open() { Draw(); }

        public void Close() { }

        public virtual void Draw() { }
    }

    public static class Guard
    {
        public static void NotNull(object value)
        {
            if (value == null) throw new System.ArgumentNullException(nameof(value));
        }
    }

    public struct Point
    {
        public static Point Origin() => new Point();

        public void Move(int x, int y) { }
    }

    public record Size(int W, int H)
    {
        public int Area() => W * H;
    }

    public enum Shape { Circle, Square }
}

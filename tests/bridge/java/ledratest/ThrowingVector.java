package ledratest;

import java.util.Vector;

/** A Vector whose size() or elementAt() throws, for the walk's error path. */
public class ThrowingVector extends Vector<Object> {
    private static final long serialVersionUID = 1L;
    private final boolean failSize;

    /**
     * @param failSize whether size() throws (else elementAt does)
     * @param items    the elements
     */
    public ThrowingVector(boolean failSize, Object... items) {
        for (Object o : items) super.add(o);
        this.failSize = failSize;
    }

    @Override
    public synchronized int size() {
        if (failSize) throw new IllegalStateException("size refused");
        return super.size();
    }

    @Override
    public synchronized Object elementAt(int index) {
        throw new IllegalStateException("elementAt refused");
    }
}

package ledratest;

import java.util.Vector;

/** A Vector whose size() throws or reports a fixed count, or whose elementAt() throws. */
public class OddVector extends Vector<Object> {
    private static final long serialVersionUID = 1L;
    /** size() throws IllegalStateException("size refused"). */
    public static final int SIZE_THROWS = 0;
    /** elementAt() throws IllegalStateException("elementAt refused"). */
    public static final int ELEMENT_AT_THROWS = 1;
    /** size() answers the reported count whatever the Vector holds. */
    public static final int SIZE_REPORTED = 2;

    private final int mode;
    private final int reported;

    /**
     * @param mode     one of the constants above
     * @param reported what size() answers in mode SIZE_REPORTED
     * @param items    the elements it really holds
     */
    public OddVector(int mode, int reported, Object... items) {
        for (Object o : items) super.add(o);
        this.mode = mode;
        this.reported = reported;
    }

    @Override
    public synchronized int size() {
        if (mode == SIZE_THROWS) throw new IllegalStateException("size refused");
        return mode == SIZE_REPORTED ? reported : super.size();
    }

    @Override
    public synchronized Object elementAt(int index) {
        if (mode == ELEMENT_AT_THROWS) throw new IllegalStateException("elementAt refused");
        return super.elementAt(index);
    }
}

package org.vorpel.player;

import java.util.ArrayList;
import java.util.List;

/**
 * The player's Java side: keeps the running activity in {@link #currentActivity} and offers the
 * engine's native entry points. The engine registers the native methods before it first reads the
 * activity.
 */
public final class VorpelPlayer {
    /** Class name of the activity the player starts; a JVM option may name another one. */
    public static final String ACTIVITY_PROPERTY = "vorpel.activity";

    /** The running activity; replaced when it is recreated, null once finished. */
    public static volatile VorpelActivity currentActivity;

    // Declared before the static block that creates the first activity, which may already use them.
    private static boolean nativesReady;
    private static final List<Runnable> untilNativesReady = new ArrayList<>();

    static {
        currentActivity = createActivity();
    }

    private VorpelPlayer() {}

    /**
     * Queues a message for the engine's main thread: the method {@code methodName} of a component on
     * the scene object {@code objectName}, with {@code text} as its argument (null for none).
     */
    public static native void SendMessage(String objectName, String methodName, String text);

    /** A line in the engine log: level 0 info, 1 warning, 2 error. */
    static native void NativeLog(int level, String text);

    static void log(int level, String text) {
        try {
            NativeLog(level, text);
        } catch (UnsatisfiedLinkError notInEngine) {
            System.err.println(text);
        }
    }

    /**
     * Called by the engine once it has registered the native methods. The first activity is created
     * while this class initialises, before that, so what it sends to the engine waits until now.
     */
    static void nativesRegistered() {
        List<Runnable> held;
        synchronized (VorpelPlayer.class) {
            nativesReady = true;
            held = new ArrayList<>(untilNativesReady);
            untilNativesReady.clear();
        }
        for (Runnable r : held) {
            r.run();
        }
    }

    /** Runs now when the engine's native methods are there, else as soon as they are. */
    static void whenNativesReady(Runnable action) {
        synchronized (VorpelPlayer.class) {
            if (!nativesReady) {
                untilNativesReady.add(action);
                return;
            }
        }
        action.run();
    }

    /** Replaces the running activity with a new one, as the system does after a configuration change. */
    public static synchronized void recreateActivity() {
        VorpelActivity old = currentActivity;
        currentActivity = createActivity();
        if (old != null) {
            old.onDestroy();
        }
    }

    /** Finishes the running activity; until the next {@link #recreateActivity} there is none. */
    public static synchronized void finishActivity() {
        VorpelActivity old = currentActivity;
        currentActivity = null;
        if (old != null) {
            old.onDestroy();
        }
    }

    private static VorpelActivity createActivity() {
        String name = System.getProperty(ACTIVITY_PROPERTY, DesktopActivity.class.getName());
        VorpelActivity activity;
        try {
            activity = Class.forName(name).asSubclass(VorpelActivity.class).getDeclaredConstructor().newInstance();
        } catch (ReflectiveOperationException | ClassCastException e) {
            throw new IllegalStateException("cannot start the activity " + name + ": " + e, e);
        }
        activity.onCreate();
        return activity;
    }
}

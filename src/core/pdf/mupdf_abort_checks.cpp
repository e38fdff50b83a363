/*
 * Lets a shared abort flag, raised from another thread, stop MuPDF's reading of a document
 * part-way. open_guarded_file builds an fz_stream over a FILE; each refill first checks the flag,
 * then serves at most kFileChunk bytes out of a block cache. new_checking_device wraps a target
 * device so that each drawing call checks the flag before it forwards the call. Both read the flag
 * with a relaxed atomic load and throw FZ_ERROR_ABORT, which unwinds through MuPDF's fz_try
 * frames. The stream owns its FILE and state and frees them when it is dropped, while the device
 * leaves its target alone.
 */
#include "pdf/mupdf_abort_checks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pelorin::mupdf_checks {

namespace {

// The document's file, handed to MuPDF in small pieces through a stream that
// refuses to go on once the abort flag is up. Every filter chain (FlateDecode
// and the rest) draws its input from here, so a bomb that inflates a few bytes
// into gigabytes is stopped after at most a few hundred kilobytes of output.
// The file itself is read in larger blocks, and a seek inside the block in
// hand costs no system call: MuPDF seeks to every object it loads, and a seek
// that reached the file each time cost more than the whole text extraction.
constexpr size_t kFileChunk = 256;
// The block is embedded in GuardedFile, so each stream's state, allocated with fz_malloc, is a
// little over 64 KiB.
constexpr size_t kFileBlock = 64 * 1024;

// Invariant: block holds block_length bytes of the file starting at block_start. pos may lie
// outside that range, and the next refill then loads a new block.
struct GuardedFile
{
    FILE *file;
    // The caller's flag, read here and never written. It must outlive the stream.
    const int *abort;
    // Stays 0 when measuring the file failed, so SEEK_END targets then count from zero.
    int64_t size; // the file's length, for seeks from its end
    // Lets load_block skip fseeko when the wanted block starts where the previous read stopped.
    int64_t file_pos; // where the FILE stands
    int64_t pos; // the next byte MuPDF reads
    int64_t block_start;
    // Zero marks an empty block: the fresh state, or a read at or past the end of the file.
    size_t block_length;
    unsigned char block[kFileBlock];
};

// Reads the block that starts at offset; seeks only when the FILE stands
// elsewhere (sequential reading never seeks).
void load_block(fz_context *ctx, GuardedFile *state, int64_t offset)
{
    // After a full read file_pos is offset + 65536, so loading the next block at 65536 makes no
    // seek.
    if (offset != state->file_pos) {
        if (fseeko(state->file, static_cast<off_t>(offset), SEEK_SET) != 0)
            fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(errno));
        state->file_pos = offset;
    }
    // A short read means the end of the file. Zero bytes with no error leaves an empty block,
    // which later turns into EOF.
    const size_t n = std::fread(state->block, 1, kFileBlock, state->file);
    if (n == 0 && std::ferror(state->file))
        fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", std::strerror(errno));
    state->file_pos += static_cast<int64_t>(n);
    state->block_start = offset;
    state->block_length = n;
}

// MuPDF calls this when the bytes between rp and wp are used up. It returns the first byte of the
// new chunk and leaves rp just past it. The abort check comes before any read, so a filter chain
// receives at most one chunk between two checks.
int guarded_file_next(fz_context *ctx, fz_stream *stm, size_t max)
{
    auto *state = static_cast<GuardedFile *>(stm->state);
    if (__atomic_load_n(state->abort, __ATOMIC_RELAXED))
        fz_throw(ctx, FZ_ERROR_ABORT, "reading stopped at the time limit");
    // A reload happens only when pos has left the cached block, whether by a seek or by reading to
    // the block's end.
    if (state->pos < state->block_start || state->pos >= state->block_start + static_cast<int64_t>(state->block_length))
        load_block(ctx, state, state->pos);
    // Past the end of the file the block is empty.
    const int64_t block_end = state->block_start + static_cast<int64_t>(state->block_length);
    // Zero when pos is at or beyond the end of a short or empty block, such as a seek past the end
    // of the file.
    const size_t available = state->pos < block_end ? static_cast<size_t>(block_end - state->pos) : 0;
    // A request of 4096 gets 256, and a request of 100 gets 100. A request of 0 still gets one
    // byte. If pos is 65500 in a block covering 0 to 65536, only 36 are available, and the next
    // call loads the block at 65536.
    size_t n = max < kFileChunk ? max : kFileChunk;
    if (n == 0)
        n = 1;
    if (n > available)
        n = available;
    // The chunk is served straight from the block without copying. It stays valid until the next
    // refill, which is the only call that can reload the block.
    stm->rp = state->block + (state->pos - state->block_start);
    stm->wp = stm->rp + n;
    // pos and stm->pos move past the whole chunk at once. The bytes still between rp and wp are
    // what remains unread before that position.
    state->pos += static_cast<int64_t>(n);
    stm->pos = state->pos;
    // An empty chunk (rp equals wp) signals the end of the file.
    if (n == 0)
        return EOF;
    return *stm->rp++;
}

// Records the new position and empties the buffer, without touching the file. The next refill then
// loads the right block. On a 10000-byte file, SEEK_END with -1024 gives 8976. A target beyond the
// end is accepted and reads as EOF.
void guarded_file_seek(fz_context *ctx, fz_stream *stm, int64_t offset, int whence)
{
    auto *state = static_cast<GuardedFile *>(stm->state);
    int64_t target = offset;
    if (whence == SEEK_END)
        target = state->size + offset;
    else if (whence == SEEK_CUR)
        target = state->pos + offset;
    // A negative target, such as SEEK_CUR -10 at position 4, throws with the text for EINVAL.
    if (target < 0)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(EINVAL));
    state->pos = target;
    stm->pos = target;
    stm->rp = state->block;
    stm->wp = state->block;
}

// Runs once MuPDF drops the last reference to the stream. It closes the FILE that
// open_guarded_file opened and frees the state.
void guarded_file_drop(fz_context *ctx, void *opaque)
{
    auto *state = static_cast<GuardedFile *>(opaque);
    std::fclose(state->file);
    fz_free(ctx, state);
}

} // namespace

// Steps run in this order: open the file, allocate the state, measure the size, create the stream.
// Each failure point releases what was already taken.
fz_stream *open_guarded_file(fz_context *ctx, const char *path, const int *abort)
{
    FILE *file = std::fopen(path, "rb");
    if (!file)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot open %s: %s", path, std::strerror(errno));
    GuardedFile *state = nullptr;
    // fz_malloc throws instead of returning null, so the catch closes the FILE before passing the
    // error on.
    fz_try(ctx) state = static_cast<GuardedFile *>(fz_malloc(ctx, sizeof(GuardedFile)));
    fz_catch(ctx)
    {
        std::fclose(file);
        fz_rethrow(ctx);
    }
    state->file = file;
    state->abort = abort;
    state->size = 0;
    // The size is taken by seeking to the end, and the file is returned to 0 to match file_pos.
    if (fseeko(file, 0, SEEK_END) == 0) {
        state->size = static_cast<int64_t>(ftello(file));
        fseeko(file, 0, SEEK_SET);
    }
    // An empty block at 0 makes the first refill load the block at 0, with no seek.
    state->file_pos = 0;
    state->pos = 0;
    state->block_start = 0;
    state->block_length = 0;
    fz_stream *stm = fz_new_stream(ctx, state, guarded_file_next, guarded_file_drop); // drops state on failure
    // MuPDF's seeks on this stream go through guarded_file_seek, which costs no system call.
    stm->seek = guarded_file_seek;
    return stm;
}

namespace {

// A device that passes every call on to the text device after checking the
// abort flag, so that no single page (one huge text run after another) keeps
// going past the time limit between two operators.
struct CheckingDevice
{
    // super must stay the first member. The callbacks cast the fz_device pointer MuPDF passes them
    // back to CheckingDevice.
    fz_device super;
    fz_device *target;
    const int *abort;
};

// The throw leaves the current callback before it forwards anything. It unwinds through
// fz_run_page to the caller's fz_catch.
void check_abort(fz_context *ctx, fz_device *dev)
{
    if (__atomic_load_n(reinterpret_cast<CheckingDevice *>(dev)->abort, __ATOMIC_RELAXED))
        fz_throw(ctx, FZ_ERROR_ABORT, "reading stopped at the time limit");
}

fz_device *target_of(fz_device *dev)
{
    return reinterpret_cast<CheckingDevice *>(dev)->target;
}

// Closing forwards straight to the target without checking the flag.
void cd_close(fz_context *ctx, fz_device *dev)
{
    fz_close_device(ctx, target_of(dev));
}
void cd_fill_path(fz_context *ctx, fz_device *dev, const fz_path *path, int even_odd, fz_matrix ctm, fz_colorspace *cs,
    const float *color, float alpha, fz_color_params cp)
{
    check_abort(ctx, dev);
    fz_fill_path(ctx, target_of(dev), path, even_odd, ctm, cs, color, alpha, cp);
}
void cd_stroke_path(fz_context *ctx, fz_device *dev, const fz_path *path, const fz_stroke_state *stroke, fz_matrix ctm,
    fz_colorspace *cs, const float *color, float alpha, fz_color_params cp)
{
    check_abort(ctx, dev);
    fz_stroke_path(ctx, target_of(dev), path, stroke, ctm, cs, color, alpha, cp);
}
void cd_clip_path(fz_context *ctx, fz_device *dev, const fz_path *path, int even_odd, fz_matrix ctm, fz_rect scissor)
{
    check_abort(ctx, dev);
    fz_clip_path(ctx, target_of(dev), path, even_odd, ctm, scissor);
}
void cd_clip_stroke_path(
    fz_context *ctx, fz_device *dev, const fz_path *path, const fz_stroke_state *stroke, fz_matrix ctm, fz_rect scissor)
{
    check_abort(ctx, dev);
    fz_clip_stroke_path(ctx, target_of(dev), path, stroke, ctm, scissor);
}
void cd_fill_text(fz_context *ctx, fz_device *dev, const fz_text *text, fz_matrix ctm, fz_colorspace *cs,
    const float *color, float alpha, fz_color_params cp)
{
    check_abort(ctx, dev);
    fz_fill_text(ctx, target_of(dev), text, ctm, cs, color, alpha, cp);
}
void cd_stroke_text(fz_context *ctx, fz_device *dev, const fz_text *text, const fz_stroke_state *stroke, fz_matrix ctm,
    fz_colorspace *cs, const float *color, float alpha, fz_color_params cp)
{
    check_abort(ctx, dev);
    fz_stroke_text(ctx, target_of(dev), text, stroke, ctm, cs, color, alpha, cp);
}
void cd_clip_text(fz_context *ctx, fz_device *dev, const fz_text *text, fz_matrix ctm, fz_rect scissor)
{
    check_abort(ctx, dev);
    fz_clip_text(ctx, target_of(dev), text, ctm, scissor);
}
void cd_clip_stroke_text(
    fz_context *ctx, fz_device *dev, const fz_text *text, const fz_stroke_state *stroke, fz_matrix ctm, fz_rect scissor)
{
    check_abort(ctx, dev);
    fz_clip_stroke_text(ctx, target_of(dev), text, stroke, ctm, scissor);
}
void cd_ignore_text(fz_context *ctx, fz_device *dev, const fz_text *text, fz_matrix ctm)
{
    check_abort(ctx, dev);
    fz_ignore_text(ctx, target_of(dev), text, ctm);
}
void cd_fill_shade(fz_context *ctx, fz_device *dev, fz_shade *shade, fz_matrix ctm, float alpha, fz_color_params cp)
{
    check_abort(ctx, dev);
    fz_fill_shade(ctx, target_of(dev), shade, ctm, alpha, cp);
}
void cd_fill_image(fz_context *ctx, fz_device *dev, fz_image *image, fz_matrix ctm, float alpha, fz_color_params cp)
{
    check_abort(ctx, dev);
    fz_fill_image(ctx, target_of(dev), image, ctm, alpha, cp);
}
void cd_fill_image_mask(fz_context *ctx, fz_device *dev, fz_image *image, fz_matrix ctm, fz_colorspace *cs,
    const float *color, float alpha, fz_color_params cp)
{
    check_abort(ctx, dev);
    fz_fill_image_mask(ctx, target_of(dev), image, ctm, cs, color, alpha, cp);
}
void cd_clip_image_mask(fz_context *ctx, fz_device *dev, fz_image *image, fz_matrix ctm, fz_rect scissor)
{
    check_abort(ctx, dev);
    fz_clip_image_mask(ctx, target_of(dev), image, ctm, scissor);
}
void cd_pop_clip(fz_context *ctx, fz_device *dev)
{
    check_abort(ctx, dev);
    fz_pop_clip(ctx, target_of(dev));
}
void cd_begin_mask(fz_context *ctx, fz_device *dev, fz_rect area, int luminosity, fz_colorspace *cs, const float *bc,
    fz_color_params cp)
{
    check_abort(ctx, dev);
    fz_begin_mask(ctx, target_of(dev), area, luminosity, cs, bc, cp);
}
void cd_end_mask(fz_context *ctx, fz_device *dev)
{
    check_abort(ctx, dev);
    fz_end_mask(ctx, target_of(dev));
}
void cd_begin_group(fz_context *ctx, fz_device *dev, fz_rect area, fz_colorspace *cs, int isolated, int knockout,
    int blendmode, float alpha)
{
    check_abort(ctx, dev);
    fz_begin_group(ctx, target_of(dev), area, cs, isolated, knockout, blendmode, alpha);
}
void cd_end_group(fz_context *ctx, fz_device *dev)
{
    check_abort(ctx, dev);
    fz_end_group(ctx, target_of(dev));
}
// Forwards the target's answer unchanged, so MuPDF acts on what the target says about the tile.
int cd_begin_tile(
    fz_context *ctx, fz_device *dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm, int id)
{
    check_abort(ctx, dev);
    return fz_begin_tile_id(ctx, target_of(dev), area, view, xstep, ystep, ctm, id);
}
void cd_end_tile(fz_context *ctx, fz_device *dev)
{
    check_abort(ctx, dev);
    fz_end_tile(ctx, target_of(dev));
}
void cd_render_flags(fz_context *ctx, fz_device *dev, int set, int clear)
{
    check_abort(ctx, dev);
    fz_render_flags(ctx, target_of(dev), set, clear);
}
void cd_set_default_colorspaces(fz_context *ctx, fz_device *dev, fz_default_colorspaces *default_cs)
{
    check_abort(ctx, dev);
    fz_set_default_colorspaces(ctx, target_of(dev), default_cs);
}
void cd_begin_layer(fz_context *ctx, fz_device *dev, const char *name)
{
    check_abort(ctx, dev);
    fz_begin_layer(ctx, target_of(dev), name);
}
void cd_end_layer(fz_context *ctx, fz_device *dev)
{
    check_abort(ctx, dev);
    fz_end_layer(ctx, target_of(dev));
}

} // namespace

// Every callback assigned below checks and forwards. No drop_device callback is assigned, so
// dropping the wrapper leaves the target to the caller.
fz_device *new_checking_device(fz_context *ctx, fz_device *target, const int *abort)
{
    auto *dev = reinterpret_cast<CheckingDevice *>(fz_new_device_of_size(ctx, sizeof(CheckingDevice)));
    dev->target = target;
    dev->abort = abort;
    // The target's hints and flags are copied so that MuPDF drives the wrapper as it would drive
    // the target.
    dev->super.hints = target->hints;
    dev->super.flags = target->flags;
    dev->super.close_device = cd_close;
    dev->super.fill_path = cd_fill_path;
    dev->super.stroke_path = cd_stroke_path;
    dev->super.clip_path = cd_clip_path;
    dev->super.clip_stroke_path = cd_clip_stroke_path;
    dev->super.fill_text = cd_fill_text;
    dev->super.stroke_text = cd_stroke_text;
    dev->super.clip_text = cd_clip_text;
    dev->super.clip_stroke_text = cd_clip_stroke_text;
    dev->super.ignore_text = cd_ignore_text;
    dev->super.fill_shade = cd_fill_shade;
    dev->super.fill_image = cd_fill_image;
    dev->super.fill_image_mask = cd_fill_image_mask;
    dev->super.clip_image_mask = cd_clip_image_mask;
    dev->super.pop_clip = cd_pop_clip;
    dev->super.begin_mask = cd_begin_mask;
    dev->super.end_mask = cd_end_mask;
    dev->super.begin_group = cd_begin_group;
    dev->super.end_group = cd_end_group;
    dev->super.begin_tile = cd_begin_tile;
    dev->super.end_tile = cd_end_tile;
    dev->super.render_flags = cd_render_flags;
    dev->super.set_default_colorspaces = cd_set_default_colorspaces;
    dev->super.begin_layer = cd_begin_layer;
    dev->super.end_layer = cd_end_layer;
    // Since super is the first member, this is the address MuPDF later passes to the callbacks.
    return &dev->super;
}

} // namespace pelorin::mupdf_checks

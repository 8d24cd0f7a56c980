-- Drives Ardour headless (ardour7-lua) for tools/ardour/ardour_check.sh. LUMIDRA_ARDOUR_STEP:
--   "create": a session with one track per plug-in (ACE Noise feeding it), parameters set,
--             the values Ardour shows printed, saved;
--   "reopen": the saved session loaded again, the values printed, saved again.
-- LUMIDRA_ARDOUR_SESSION is the session folder (its name is the folder's last part).

local step = os.getenv ("LUMIDRA_ARDOUR_STEP")
local folder = os.getenv ("LUMIDRA_ARDOUR_SESSION")
local name = folder:match ("([^/]+)$")
local rate = 48000

-- Plug-in name, format, and the controls set (by label) to a fraction of their range.
local plugins = {
	{ "Lumidra Verb", ARDOUR.PluginType.LV2, { ["Reverb Mode"] = 2 / 3, ["Reverb Decay Time"] = 0.25, ["Output Gain"] = 0.5 } },
	{ "Lumidra Delay", ARDOUR.PluginType.LV2, { ["Delay Mode"] = 1 / 3, ["Delay Rate Type"] = 0.5, ["Delay LPF Cutoff"] = 0.5 } },
	{ "Lumidra Verb", ARDOUR.PluginType.VST3, { ["Reverb Mode"] = 2 / 3, ["Reverb Decay Time"] = 0.25, ["Output Gain"] = 0.5 } },
	{ "Lumidra Delay", ARDOUR.PluginType.VST3, { ["Delay Mode"] = 1 / 3, ["Delay Rate Type"] = 0.5, ["Delay LPF Cutoff"] = 0.5 } },
}

local function formatName (t)
	if t == ARDOUR.PluginType.LV2 then return "LV2" end
	return "VST3"
end

local function wait (seconds)
	ARDOUR.LuaAPI.usleep (math.floor (seconds * 1000000))
end

local function printControls (title, processor)
	local automatable = processor:to_automatable ()
	print (string.format ("%s", title))
	for parameter in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (parameter, false)
		if not control:isnil () then
			local d = control:desc ()
			print (string.format ("    %-26s %12.4f   [%g .. %g]%s  %s", d.label, control:get_value (), d.lower, d.upper,
			                      d.enumeration and " enum" or (d.integer_step and " int" or ""), d.print_fmt or ""))
		end
	end
end

AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:start (false)

if step == "create" then
	assert (create_session (folder, name, rate), "cannot create the session")

	for i, p in ipairs (plugins) do
		local tracks = Session:new_audio_track (2, 2, nil, 1, p[1] .. " " .. formatName (p[2]),
		                                        ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
		local track = tracks:front ()
		local noise = ARDOUR.LuaAPI.new_luaproc (Session, "ACE Noise")
		track:add_processor_by_index (noise, 0, nil, true)
		local plugin = ARDOUR.LuaAPI.new_plugin (Session, p[1], p[2], "")
		assert (not plugin:isnil (), "no plug-in " .. p[1] .. " " .. formatName (p[2]))
		track:add_processor_by_index (plugin, 1, nil, true)
	end

	-- Let the plug-ins report their values, as Ardour shows them at insertion.
	wait (2)
	for i, p in ipairs (plugins) do
		local track = Session:route_by_name (p[1] .. " " .. formatName (p[2]))
		printControls ("at insertion: " .. p[1] .. " " .. formatName (p[2]), track:nth_plugin (1))
	end

	for i, p in ipairs (plugins) do
		local track = Session:route_by_name (p[1] .. " " .. formatName (p[2]))
		local automatable = track:nth_plugin (1):to_automatable ()
		for parameter in automatable:all_automatable_params ():iter () do
			local control = automatable:automation_control (parameter, false)
			local fraction = p[3][control:desc ().label]
			if fraction ~= nil then
				local d = control:desc ()
				control:set_value (d.lower + fraction * (d.upper - d.lower), PBD.GroupControlDisposition.NoGroup)
			end
		end
	end

	wait (2)
	for i, p in ipairs (plugins) do
		local track = Session:route_by_name (p[1] .. " " .. formatName (p[2]))
		printControls ("after setting: " .. p[1] .. " " .. formatName (p[2]), track:nth_plugin (1))
	end

	Session:save_state ("", false, false, false, false, false)
	close_session ()
elseif step == "reopen" then
	assert (load_session (folder, name), "cannot load the session")
	wait (2)
	for i, p in ipairs (plugins) do
		local track = Session:route_by_name (p[1] .. " " .. formatName (p[2]))
		printControls ("reopened: " .. p[1] .. " " .. formatName (p[2]), track:nth_plugin (1))
	end
	Session:save_state ("", false, false, false, false, false)
	close_session ()
end
